import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { CopyButton } from './CopyButton';

afterEach(() => cleanup());

describe('CopyButton', () => {
  it('draws an icon, not a character the font may lack, and names itself', () => {
    const { container } = render(<CopyButton text="x" title="Copy message" />);
    const button = container.querySelector('button')!;
    expect(button.querySelector('svg')).not.toBeNull();
    expect(button.textContent).toBe('');
    expect(button.getAttribute('aria-label')).toBe('Copy message');
  });
});
