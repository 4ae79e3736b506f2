// A text body in the Pretty or Raw view: its folds, in the body frame with their tools.
import { FoldTools, FoldView, foldInfo, useFoldState, type Language, type TextLines } from '../../ui-kit/code';
import { BodyFrame } from './BodyFrame';

/** The shown text of a text body in the Pretty or Raw view. */
export interface TextBodyProps {
  text: string;
  lang: Language;
  title: string;
  lines?: TextLines;
  /** The name under which the code worker kept this text. */
  keptAs?: string;
  hidden?: boolean;
}

export function TextBody({ text, lang, title, lines, keptAs, hidden = false }: TextBodyProps) {
  const folds = useFoldState(text, lang, lines, keptAs);
  return (
    <BodyFrame primary={!hidden} title={title} info={foldInfo(folds)} tools={<FoldTools folds={folds} />} className={hidden ? 'hidden' : undefined}>
      <FoldView folds={folds} />
    </BodyFrame>
  );
}
