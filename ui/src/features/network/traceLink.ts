// The Brindlow link of a trace and the remembered target it is opened on.
export const TARGET_KEY = 'molvek:brindlowTarget';

export interface TraceTarget {
  context: string;
  namespace: string;
  service: string;
}

const VARIABLES: Record<keyof TraceTarget, string> = { context: 'k8sContext', namespace: 'k8sNamespace', service: 'k8sService' };

function storedTarget(text: string | null): Partial<TraceTarget> {
  if (text === null) return {};
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' ? (v as Partial<TraceTarget>) : {};
  } catch {
    return {};
  }
}

/** Each member from the send's variables, else from the stored target, else empty. */
export function initialTarget(variables: Record<string, string>, stored: string | null): TraceTarget {
  const saved = storedTarget(stored);
  const pick = (key: keyof TraceTarget) => {
    const v = variables[VARIABLES[key]];
    if (typeof v === 'string' && v !== '') return v;
    return typeof saved[key] === 'string' ? saved[key] : '';
  };
  return { context: pick('context'), namespace: pick('namespace'), service: pick('service') };
}

export function brindlowLink(traceId: string, target: TraceTarget, sentAtMs: number): string {
  const q = new URLSearchParams({ id: traceId });
  for (const key of ['context', 'namespace', 'service'] as const) if (target[key] !== '') q.set(key, target[key]);
  if (sentAtMs) q.set('since', String(sentAtMs));
  return `brindlow://trace?${q.toString()}`;
}
