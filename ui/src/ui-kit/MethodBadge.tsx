// The coloured method label of tabs, the tree and the history.

export function methodText(method: string): string {
  return method.length > 6 ? `${method.slice(0, 5)}…` : method;
}

export function MethodBadge({ method }: { method: string }) {
  return <span class={`badge method-${method}`}>{methodText(method)}</span>;
}
