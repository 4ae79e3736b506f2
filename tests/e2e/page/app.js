// Test page: records what the bridge delivers so WebDriver scripts can read it.
window.seen = { events: [] };
try { window.evalRan = eval('true'); } catch (e) { window.evalRan = false; }
window.__MOLVEK__.listen('ping', (e) => window.seen.events.push(e));
window.__MOLVEK__.listen('second-launch', (e) => window.seen.events.push(e));
document.getElementById('status').textContent = 'ready';
window.pageReady = true;
