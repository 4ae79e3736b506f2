export { AuthEditor, type AuthEditorProps } from './AuthEditor';
export { OAuth2Editor, type OAuth2EditorProps } from './OAuth2Editor';
