// Body of the function the program calls for a message to one page callback.
// Its arguments come as values, never as script text: `callback` (the number
// from transformCallback) and `message` (the message's JSON text).
const bridge = window.__TORVEL_IPC__;
if (bridge && typeof bridge.__callback === 'function') bridge.__callback(callback, message);
