// The page's side of the client's message bridge: messages go out as JSON text through the "web2native" script
// handler and come in as JSON text through window.receiveNativeMessage. Replies are paired the two ways the client
// uses: "response-mac-get" by the "requestid" in its data, other replies by their "macrequestid".
(function () {
  'use strict';

  const JOURNAL_LENGTH = 60;
  const listeners = new Map();
  const waitingSettings = new Map();
  const waitingReplies = new Map();
  // Requests the page repeats on its own (asking which windows are open): kept out of the journal, where they would
  // push out every message the person did send.
  const quietRequests = new Set();
  const journal = [];
  const journalWatchers = [];
  let lastId = 0;

  function nextId(prefix) {
    lastId += 1;
    return prefix + '-' + Date.now().toString(36) + '-' + lastId;
  }

  // Only the type and the direction are kept: the data may hold the user's token.
  function record(direction, type) {
    journal.push({ direction: direction, type: type, time: new Date() });
    if (journal.length > JOURNAL_LENGTH) {
      journal.shift();
    }
    journalWatchers.forEach(function (watch) { watch(journal); });
  }

  function nativeHandler() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers.web2native ? handlers.web2native : null;
  }

  function post(type, data, macrequestid) {
    const message = { type: type, data: data === undefined ? {} : data };
    if (macrequestid) {
      message.macrequestid = macrequestid;
    }
    const handler = nativeHandler();
    if (!quietRequests.has(macrequestid)) {
      record(handler ? 'out' : 'lost', type);
    }
    if (handler) {
      handler.postMessage(JSON.stringify(message));
    } else {
      console.warn('[bridge] 未连接客户端，未发送', type);
    }
  }

  // A request the client answers with the same type and our "macrequestid"; resolves with the reply's data.
  // `options.quiet` keeps the request and its reply out of the journal.
  function request(type, data, options) {
    const id = nextId('req');
    if (options && options.quiet) {
      quietRequests.add(id);
    }
    return new Promise(function (resolve) {
      waitingReplies.set(id, resolve);
      post(type, data, id);
    });
  }

  // The stored text of a setting ("" when none is stored).
  function getSetting(key) {
    const id = nextId('get');
    return new Promise(function (resolve) {
      waitingSettings.set(id, resolve);
      post('get', { key: key, requestid: id });
    });
  }

  function setSetting(key, value) {
    post('set', { key: key, value: value });
  }

  function on(type, listener) {
    if (!listeners.has(type)) {
      listeners.set(type, []);
    }
    listeners.get(type).push(listener);
  }

  function deliver(message) {
    if (message.type === 'response-mac-get' && message.data && waitingSettings.has(message.data.requestid)) {
      const resolve = waitingSettings.get(message.data.requestid);
      waitingSettings.delete(message.data.requestid);
      resolve(typeof message.data.value === 'string' ? message.data.value : '');
      return;
    }
    if (message.macrequestid && waitingReplies.has(message.macrequestid)) {
      const resolve = waitingReplies.get(message.macrequestid);
      waitingReplies.delete(message.macrequestid);
      quietRequests.delete(message.macrequestid);
      resolve(message.data);
      return;
    }
    (listeners.get(message.type) || []).forEach(function (listener) {
      try {
        listener(message.data, message);
      } catch (error) {
        console.error('[bridge] 处理消息出错', message.type, error);
      }
    });
  }

  window.receiveNativeMessage = function (text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (error) {
      console.error('[bridge] 无法解析客户端消息', error);
      return;
    }
    if (!message || typeof message.type !== 'string') {
      return;
    }
    if (!quietRequests.has(message.macrequestid)) {
      record('in', message.type);
    }
    deliver(message);
  };

  // Replies sent with a request's "macrequestid" carry their payload as JSON text of {"data": payload}.
  function unwrapReply(data) {
    if (typeof data !== 'string') {
      return data;
    }
    try {
      const parsed = JSON.parse(data);
      return parsed && typeof parsed === 'object' && 'data' in parsed ? parsed.data : parsed;
    } catch (error) {
      return data;
    }
  }

  window.KzBridge = {
    post: post,
    request: request,
    getSetting: getSetting,
    setSetting: setSetting,
    on: on,
    unwrapReply: unwrapReply,
    journal: journal,
    watchJournal: function (watch) { journalWatchers.push(watch); },
    connected: function () { return nativeHandler() !== null; }
  };
})();
