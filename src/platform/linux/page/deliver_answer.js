// Body of the function the program calls with the answer to one command
// call. Its arguments come as values, never as script text: `call` (the
// call's number) and `answer` (the JSON text of {"ok": answer} or
// {"err": text}).
const bridge = window.__TORVEL_IPC__;
if (bridge && typeof bridge.__answer === 'function') bridge.__answer(call, answer);
