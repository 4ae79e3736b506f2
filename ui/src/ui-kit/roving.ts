// The keys of a roving focus (a tab strip, a menu): where the arrows, Home and End move the
// keyboard among N items, wrapping at both ends.

/** The index the key KEY moves to from AT (-1: no item has the keyboard yet); null for any other key. */
export function rovingMove(key: string, at: number, n: number, axis: 'horizontal' | 'vertical'): number | null {
  if (n === 0) return null;
  const [forward, back] = axis === 'horizontal' ? ['ArrowRight', 'ArrowLeft'] : ['ArrowDown', 'ArrowUp'];
  switch (key) {
    case forward:
      return (at + 1) % n;
    case back:
      return at < 0 ? n - 1 : (at - 1 + n) % n;
    case 'Home':
      return 0;
    case 'End':
      return n - 1;
    default:
      return null;
  }
}
