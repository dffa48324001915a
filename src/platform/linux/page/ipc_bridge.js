// The bridge between the page and the program, injected at document start
// into the application's own pages. See docs/bridge.md for the contract.
(() => {
  'use strict';
  if (window.__TORVEL_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvel;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);

  // The front end's build settings, fixed when the program was built; the
  // host puts them in as JSON text in place of the marker.
  const buildSettings = Object.freeze(JSON.parse("__TORVEL_BUILD_SETTINGS__"));

  const callbacks = new Map();
  let nextCallbackId = 1;
  // Calls waiting for their answer, by call number. The program answers
  // through `__answer`; a message's own reply only refuses a malformed one.
  const calls = new Map();
  let nextCallId = 1;

  function errorText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function toBase64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  // Calls a command; resolves with its answer, rejects with the error text.
  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    let message;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                 : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = JSON.stringify({ cmd, bytes: toBase64(view) });
      } else {
        message = JSON.stringify({ cmd, args: args === undefined ? {} : args });
      }
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    const id = nextCallId++;
    return new Promise((resolve, reject) => {
      calls.set(id, { resolve, reject });
      post([id, message]).catch((error) => {
        if (calls.delete(id)) reject(errorText(error));
      });
    });
  }

  // The program's side of an answer: the JSON text of {"ok": answer} or
  // {"err": text}, parsed here, never evaluated. An answer for no waiting
  // call (one of an earlier page) is dropped.
  function answer(id, answerText) {
    const call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    let outcome;
    try {
      outcome = JSON.parse(answerText);
    } catch (error) {
      call.reject(errorText(error));
      return;
    }
    if (outcome !== null && typeof outcome === 'object' && 'ok' in outcome) call.resolve(outcome.ok);
    else call.reject(outcome !== null && typeof outcome === 'object' ? String(outcome.err) : String(outcome));
  }

  // Keeps `fn` under a number that the program can name when it calls back.
  function transformCallback(fn) {
    const id = nextCallbackId++;
    callbacks.set(id, fn);
    return id;
  }

  // Subscribes `handler` to a program event; resolves with a function that
  // ends the subscription. The handler receives {event, id, payload}.
  async function listen(event, handler) {
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
    } catch (error) {
      callbacks.delete(handlerId);
      throw error;
    }
    return () => {
      callbacks.delete(handlerId);
      return invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  // The program's side of event delivery: the payload arrives as JSON text
  // and is parsed here, never evaluated.
  function deliver(event, payloadText, listenersText) {
    const payload = JSON.parse(payloadText);
    for (const [handlerId, eventId] of JSON.parse(listenersText)) {
      const handler = callbacks.get(handlerId);
      if (typeof handler !== 'function') continue;
      try {
        handler({ event, id: eventId, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // A message for a callback kept by `transformCallback` (the update
  // download's progress): JSON text, parsed here, never evaluated.
  function deliverToCallback(callbackId, messageText) {
    const callback = callbacks.get(callbackId);
    if (typeof callback !== 'function') return;
    try {
      callback(JSON.parse(messageText));
    } catch (error) {
      console.error(error);
    }
  }

  function convertFileSrc(path) {
    return invoke('plugin:local-file|url', { path });
  }

  Object.defineProperty(window, '__TORVEL_IPC__', {
    value: Object.freeze({ invoke, listen, transformCallback, convertFileSrc, buildSettings, __deliver: deliver,
                           __callback: deliverToCallback, __answer: answer }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
