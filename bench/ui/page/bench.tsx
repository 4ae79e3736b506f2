// Measures the code views in the real web view and reports the figures to the host:
// the fold view of a 5 MB pretty-printed JSON text (first paint against JSON.parse plus
// JSON.stringify of it, and the longest gap of a 10 ms timer while scrolling to the end),
// and line diffs of 3,000-line texts and at the cell cap.
import { render } from 'preact';
import '../../../ui/src/styles/index.css';
import { BodyFrame } from '../../../ui/src/features/response-viewer';
import { diffLines, FoldTools, FoldView, foldInfo, useFoldState } from '../../../ui/src/ui-kit/code';

const api = (window as unknown as { __MOLVEK__: { invoke(name: string, args: unknown): Promise<unknown> } }).__MOLVEK__;

// Counts the workers the page starts and the ones that fail to load (the content security
// policy must let the code worker in).
const workers = { started: 0, failed: 0 };
const PageWorker = window.Worker;
window.Worker = class extends PageWorker {
  constructor(url: string | URL, options?: WorkerOptions) {
    super(url, options);
    workers.started += 1;
    this.addEventListener('error', () => (workers.failed += 1));
  }
};

const now = () => performance.now();
/** The quick mode (`make test`): small texts and few steps, only to show the bench still runs. */
let QUICK = false;
const n = (count: number) => (QUICK ? 1 : count);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
/** Resolves after the next frame has been painted. */
const painted = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));

function bigJson(target: number): string {
  const item = (i: number) => ({
    id: i,
    name: `item ${i}`,
    active: i % 2 === 0,
    score: i * 1.5,
    tags: ['alpha', 'beta', `t${i % 7}`],
    owner: { id: i % 100, email: `user${i}@example.org`, roles: ['read', 'write'] },
    note: i % 5 === 0 ? null : `a note about {{item}} number ${i}`,
  });
  const per = JSON.stringify(item(0), null, 2).length * 1.5;
  const items = Array.from({ length: Math.ceil(target / per) }, (_, i) => item(i));
  return JSON.stringify({ count: items.length, items }, null, 2);
}

function View({ text }: { text: string }) {
  const folds = useFoldState(text, 'json');
  return (
    <div style={{ height: '100vh', display: 'flex' }}>
      <BodyFrame title="Response body" info={foldInfo(folds)} tools={<FoldTools folds={folds} />} primary>
        <FoldView folds={folds} />
      </BodyFrame>
    </div>
  );
}

async function foldBench() {
  // Past the code worker's threshold (1 MB) even in the quick mode: the worker must load under the policy.
  const text = bigJson(QUICK ? 1_200_000 : 5_000_000);
  const reference = median(
    [0, 1, 2].map(() => {
      const t = now();
      JSON.stringify(JSON.parse(text), null, 2);
      return now() - t;
    }),
  );
  const root = document.getElementById('root')!;
  // The reference runs warm (median of three), so the view does too: a small body first loads
  // the code font, the number format and the view's code, costs that do not grow with the text.
  const tWarm = now();
  render(<View text={JSON.stringify({ warm: [1, { up: true }] }, null, 2)} />, root);
  await painted();
  const warmUp = now() - tWarm;
  render(null, root);
  // The reference's garbage is collected before the view starts.
  for (let f = 0; f < n(10); f += 1) await painted();
  const t0 = now();
  // Asked for before the render, so it resolves right after the frame is painted and before
  // the effects that the view runs after its paint (the worker job).
  const shown = painted();
  render(<View text={text} />, root);
  await shown;
  const firstPaint = now() - t0;
  while (!document.querySelector('.fold-toggle')) await nextFrame();
  const rangesReady = now() - t0;

  const scroller = document.querySelector<HTMLElement>('.fold-view')!;
  let last = now();
  let maxGap = 0;
  const timer = setInterval(() => {
    const t = now();
    maxGap = Math.max(maxGap, t - last);
    last = t;
  }, 10);
  const steps = QUICK ? 5 : 120;
  const tScroll = now();
  const frames: number[] = [];
  for (let s = 1; s <= steps; s += 1) {
    const t = now();
    scroller.scrollTop = ((scroller.scrollHeight - scroller.clientHeight) * s) / steps;
    await painted();
    frames.push(now() - t);
  }
  for (let s = 0; s < 5; s += 1) {
    scroller.scrollTop = scroller.scrollHeight;
    await painted();
  }
  const scrollMs = now() - tScroll;
  // The same rows painted again with no script work: what the page's rendering costs alone.
  const repaint: number[] = [];
  for (let r = 0; r < n(10); r += 1) {
    const t = now();
    scroller.style.color = r % 2 ? '' : '#ccc';
    await painted();
    repaint.push(now() - t);
  }
  scroller.style.color = '';
  clearInterval(timer);
  const lines = text.split('\n').length;
  const rows = [...document.querySelectorAll('.fold-row')];
  const lastRow = rows[rows.length - 1];
  const endShown = lastRow?.getAttribute('data-line') === String(lines - 1);
  const colouredRows = rows.filter((r) => r.querySelector('.j-punct, .j-key, .j-str, .j-num')).length;

  const tCollapse = now();
  (document.querySelector('[title="Collapse all"]') as HTMLButtonElement).click();
  await painted();
  const collapseAll = now() - tCollapse;
  render(null, root);
  return {
    bytes: text.length,
    lines,
    reference,
    warmUp,
    firstPaint,
    rangesReady,
    maxGap,
    scrollMs,
    steps,
    repaintMedian: median(repaint),
    stepMedian: median(frames),
    stepP95: [...frames].sort((a, b) => a - b)[Math.floor(frames.length * 0.95)],
    endShown,
    rowsInDom: rows.length,
    colouredRows,
    collapseAll,
  };
}

function timeDiff(oldText: string, newText: string, runs: number) {
  diffLines(oldText, newText);
  const times = [];
  let entries = 0;
  for (let r = 0; r < runs; r += 1) {
    const t = now();
    entries = diffLines(oldText, newText).length;
    times.push(now() - t);
  }
  return { median: median(times), entries };
}

function diffBench() {
  const lines = Array.from({ length: 3000 }, (_, i) => `  "key${i}": "value ${i % 400}",`);
  const spread = [...lines];
  for (let c = 0; c < 10; c += 1) spread[150 + c * 300] = `  "key${150 + c * 300}": "changed",`;
  const near = [...lines];
  for (let c = 0; c < 10; c += 1) near[500 + c * 190] = `  "key${500 + c * 190}": "changed",`;
  const capOld = Array.from({ length: 2000 }, (_, i) => `old ${i}`);
  const capNew = Array.from({ length: 2000 }, (_, i) => `new ${i}`);
  const overOld = Array.from({ length: 3000 }, (_, i) => `old ${i}`);
  const overNew = Array.from({ length: 3000 }, (_, i) => `new ${i}`);
  return {
    spread: timeDiff(lines.join('\n'), spread.join('\n'), n(5)),
    near: timeDiff(lines.join('\n'), near.join('\n'), n(5)),
    cap: timeDiff(capOld.join('\n'), capNew.join('\n'), n(3)),
    over: timeDiff(overOld.join('\n'), overNew.join('\n'), n(5)),
  };
}

async function main() {
  try {
    QUICK = ((await api.invoke('sizes', {})) as { quick: boolean }).quick;
    await painted();
    const fold = await foldBench();
    const diff = diffBench();
    await api.invoke('report', { fold, diff, workers });
  } catch (e) {
    await api.invoke('report', { error: String((e as Error)?.stack ?? e) });
  }
}
main();
