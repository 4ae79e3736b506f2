// The shared controls; they import no feature.
export { Modal, ModalClose, focusables, type ModalCloser, type ModalProps } from './Modal';
export { MethodBadge, methodText } from './MethodBadge';
export { InlineEdit, type InlineEditProps } from './InlineEdit';
export { MarkdownView } from './MarkdownView';
export { parseMarkdown, parseInline, type MdBlock, type Inline } from './markdown';
export { Menu, type MenuEntry, type MenuProps } from './Menu';
export { SettingRow, Segmented, Switch, type SegmentedOption } from './SettingControls';
export { NumberField, type NumberFieldProps } from './NumberField';
