import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazyComponent } from './lazy';

afterEach(() => cleanup());

const Greeting = ({ name }: { name: string }) => <b>Hello {name}</b>;

describe('lazyComponent', () => {
  it('draws nothing until its chunk is in, then the component with its props, loading it once', async () => {
    const load = vi.fn(() => Promise.resolve(Greeting));
    const Lazy = lazyComponent(load);
    const first = render(<Lazy name="Ada" />);
    expect(first.container.textContent).toBe('');
    expect(await first.findByText('Hello Ada')).toBeTruthy();
    // A later copy draws at once from the loaded chunk.
    const second = render(<Lazy name="Lin" />);
    expect(second.container.textContent).toContain('Hello Lin');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('says a chunk did not load, and tries again the next time it is drawn', async () => {
    const load = vi.fn<() => Promise<typeof Greeting>>().mockRejectedValueOnce(new Error('Importing a module script failed.')).mockResolvedValue(Greeting);
    const Lazy = lazyComponent(load);
    const failed = render(<Lazy name="Ada" />);
    expect((await failed.findByRole('alert')).textContent).toBe('This part of the window did not load: Importing a module script failed.');
    failed.unmount();
    expect(await render(<Lazy name="Ada" />).findByText('Hello Ada')).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('draws at once after its chunk was loaded ahead, loading it once', async () => {
    const load = vi.fn(() => Promise.resolve(Greeting));
    const Lazy = lazyComponent(load);
    await Promise.all([Lazy.load(), Lazy.load()]);
    expect(render(<Lazy name="Ada" />).container.textContent).toBe('Hello Ada');
    expect(load).toHaveBeenCalledTimes(1);
  });
});
