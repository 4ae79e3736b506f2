export { RequestEditor, type RequestEditorProps } from './RequestEditor';
export { BodyEditor, type BodyEditorProps } from './BodyEditor';
export { InheritedHeaders } from './InheritedHeaders';
export { convertBody, BODY_TYPES, RAW_CONTENT_TYPES, type BodyType } from './convertBody';
export { editorMode, WS_TABS, GRPC_TABS, HTTP_TABS, type EditorMode, type TabId } from './modes';
export { VariableSourcesProvider } from '../../ui-kit/variables/sources';
export { TestsEditor, VarsEditor } from './ChecksEditor';
