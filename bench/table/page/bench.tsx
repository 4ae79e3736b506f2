// Measures the response table in the real web view and reports the figures to the host: the
// Table view of a 50,000-row array, from a change of the search, a column filter or the sort
// to the next painted frame (goal: within 150 ms).
import { render } from 'preact';
import '../../../ui/src/styles/index.css';
import { ResponseTable } from '../../../ui/src/features/response-table/ResponseTable';
import { inferColumns, rowsOf } from '../../../ui/src/features/response-table/model';
import { filterRows, sortRows } from '../../../ui/src/features/response-table/query';

const api = (window as unknown as { __MOLVEK__: { invoke(name: string, args: unknown): Promise<unknown> } }).__MOLVEK__;

/** The quick mode (`make test`): few rows and one run each, only to show the bench still runs. */
let ROWS = 50_000;
let REPEATS = 5;
const now = () => performance.now();
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
/** Resolves after the next frame has been painted. */
const painted = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));

function rows() {
  const cities = ['Oslo', 'Zürich', 'Århus', 'Lyon', 'Kraków', 'Porto', 'Gent', 'Bergen'];
  return Array.from({ length: ROWS }, (_, i) => ({
    id: i,
    name: `user ${(i * 7919) % ROWS}`,
    email: `user${i}@example.org`,
    active: i % 3 !== 0,
    score: ((i * 37) % 1000) / 10,
    city: cities[i % cities.length],
    address: { street: `${i % 300} Main Street`, zip: String(10000 + (i % 90000)) },
    tags: ['a', 'b', `t${i % 11}`],
    note: i % 4 === 0 ? null : `note ${i}`,
  }));
}

/** Sets an input's text as typing would, then waits for the frame that shows it. */
async function typeInto(input: HTMLInputElement, text: string): Promise<number> {
  const t = now();
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await painted();
  return now() - t;
}

async function clickAndPaint(el: Element): Promise<number> {
  const t = now();
  (el as HTMLElement).click();
  await painted();
  return now() - t;
}

async function measure(step: () => Promise<number>): Promise<{ median: number; worst: number }> {
  const times: number[] = [];
  for (let r = 0; r < REPEATS; r += 1) times.push(await step());
  return { median: median(times), worst: Math.max(...times) };
}

async function tableBench() {
  const data = rows();
  const root = document.getElementById('root')!;
  const t0 = now();
  render(
    <div style={{ height: '100vh', display: 'flex', flexDirection: 'column' }}>
      <ResponseTable data={data} onAddTest={() => {}} onAddExtraction={() => {}} />
    </div>,
    root,
  );
  await painted();
  const firstPaint = now() - t0;
  // A person reads the table for a moment before changing it; the view prepares meanwhile.
  for (let f = 0; f < (REPEATS === 1 ? 5 : 90); f += 1) await painted();
  const q = <T extends Element>(sel: string) => document.querySelector<T>(sel)!;
  const header = (title: string) => q(`th[title="${title}"]`);

  const search = q<HTMLInputElement>('input[aria-label="Search all cells"]');
  let flip = false;
  const searchChange = await measure(() => typeInto(search, (flip = !flip) ? 'zürich' : 'user 1'));
  await typeInto(search, '');

  (q('button[title^="Filter by column"]') as HTMLElement).click();
  await painted();
  const filter = q<HTMLInputElement>('input[aria-label="Filter score"]');
  let n = 0;
  const filterChange = await measure(() => typeInto(filter, `>${(n += 1) * 10}`));
  await typeInto(filter, '');

  const sortNumber = await measure(() => clickAndPaint(header('score · number · click to sort')));
  const sortText = await measure(() => clickAndPaint(header('name · string · click to sort')));
  const shownRows = document.querySelectorAll('tbody tr.rt-row').length;
  // The same rows painted again with no script work: what the page's rendering costs alone.
  const table = q<HTMLElement>('.rt-table');
  let r = 0;
  const repaint = await measure(async () => {
    const t = now();
    table.style.color = (r += 1) % 2 ? '#ccc' : '';
    await painted();
    return now() - t;
  });
  render(null, root);
  // The same changes without the view, on rows seen for the first time (no keys made while idle):
  // what the rows' computation costs alone.
  const all = rowsOf(data);
  const columns = inferColumns(all);
  const timed = (f: () => unknown) => median(Array.from({ length: REPEATS }, () => { const t = now(); f(); return now() - t; }));
  const compute = {
    filter: timed(() => filterRows(all, columns, '', { score: '>50' })),
    search: timed(() => filterRows(all, columns, 'zürich', {})),
    sortNumber: timed(() => sortRows(all, columns, { column: 'score', direction: 'asc' })),
    sortText: timed(() => sortRows(all, columns, { column: 'name', direction: 'asc' })),
  };
  return { compute, repaint, rows: ROWS, firstPaint, searchChange, filterChange, sortNumber, sortText, shownRows };
}

async function main() {
  try {
    if (((await api.invoke('sizes', {})) as { quick: boolean }).quick) {
      ROWS = 500;
      REPEATS = 1;
    }
    await painted();
    await api.invoke('report', { table: await tableBench() });
  } catch (e) {
    await api.invoke('report', { error: String((e as Error)?.stack ?? e) });
  }
}
main();
