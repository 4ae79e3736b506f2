// The chips of a response's meta line that tell how it went out: proxy, client certificate,
// verification off.
import type { NetworkInfo } from '../../model/response';
import { networkChips } from './settingsText';
import './settings.css';

export function NetworkMeta({ info, url }: { info: NetworkInfo | null | undefined; url: string }) {
  return (
    <>
      {networkChips(info, url).map((c) => (
        <span key={c.text} class={c.text === ' Not verified' ? 'chip net-chip warn' : 'chip net-chip'} title={c.title}>
          {c.text}
        </span>
      ))}
    </>
  );
}
