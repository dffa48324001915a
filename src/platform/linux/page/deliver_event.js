// Body of the function the program calls for each event. Its arguments come
// as values, never as script text: `event` (the name), `payload` (the JSON
// text of the payload) and `listeners` (JSON list of [handlerId, eventId]).
const bridge = window.__TORVEL_IPC__;
if (bridge && typeof bridge.__deliver === 'function') bridge.__deliver(event, payload, listeners);
