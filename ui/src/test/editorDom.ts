// The page's document as the code editor needs it in tests, for tests that draw an editor.
// happy-dom fires "selectionchange" inside the call that moved the selection, where browsers
// fire it later; the editor moves the DOM selection while it draws and cannot take the event
// there. Tests move the selection through the editor itself, so the event is not needed.
const dispatch = document.dispatchEvent.bind(document);
document.dispatchEvent = (e: Event) => e.type === 'selectionchange' || dispatch(e);
