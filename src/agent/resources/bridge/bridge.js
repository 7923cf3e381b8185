// The page's half of the DOM host. Injected at document creation after
// qwebchannel.js, in the page's own world so page functions can be called.
// It applies the window's journal, confirms each batch, forwards clicks,
// changes and window.external calls over the one channel object, and sends
// a snapshot whenever anything but the journal changed the document.
(function () {
  'use strict';
  var PAGE_BASE = 0x80000000;
  var nextPageHandle = PAGE_BASE;
  var elements = new Map();
  var doc = Math.floor(Math.random() * 2000000000) + 1;
  var lastSeq = 0;
  var host = null;
  var outbox = [];
  var observer = null;
  var loaded = false;
  var held = new Set();  // elements the window created or removed: it may still name them

  function send(message) {
    if (host === null) { outbox.push(message); return; }
    host.post(JSON.stringify(message));
  }

  function handleOf(el) {
    if (el.__tvlxH === undefined) el.__tvlxH = nextPageHandle++;
    elements.set(el.__tvlxH, el);
    return el.__tvlxH;
  }

  function valued(el) {
    var t = el.localName;
    return t === 'input' || t === 'textarea' || t === 'select';
  }

  function snap(node, depth) {
    if (node.nodeType === 3) return node.data;
    if (node.nodeType !== 1 || depth > 512) return null;
    var o = { h: handleOf(node), t: node.localName, a: [], c: [] };
    for (var i = 0; i < node.attributes.length; i++) {
      o.a.push([node.attributes[i].name, node.attributes[i].value]);
    }
    if (valued(node)) o.v = node.value;
    if (node.localName === 'input') o.k = node.checked;
    if (node.localName === 'select') o.si = node.selectedIndex;
    if (node.hasAttribute('id')) o.o = node.offsetHeight;
    for (var c = node.firstChild; c !== null; c = c.nextSibling) {
      var s = snap(c, depth + 1);
      if (s !== null) o.c.push(s);
    }
    return o;
  }

  function measure() {
    var out = [];
    var list = document.querySelectorAll('[id]');
    for (var i = 0; i < list.length; i++) out.push([handleOf(list[i]), list[i].offsetHeight]);
    return out;
  }

  function sendSnapshot(type) {
    if (observer !== null) observer.takeRecords();
    var loose = [];
    held.forEach(function (h) {
      var el = elements.get(h);
      if (el === undefined || el.isConnected) return;
      if (el.parentNode === null) loose.push(snap(el, 0));
    });
    send({ type: type, doc: doc, seq: lastSeq, tree: snap(document.documentElement, 0), loose: loose });
  }

  function flushForeign() {
    if (observer !== null && observer.takeRecords().length > 0) sendSnapshot('snapshot');
  }

  function element(h) {
    var el = elements.get(h);
    return el === undefined ? null : el;
  }

  // One journal operation; true when it ran page code.
  function run(op) {
    var el = element(op.h);
    switch (op.op) {
      case 'create':
        el = document.createElement(op.tag);
        el.__tvlxH = op.h;
        elements.set(op.h, el);
        held.add(op.h);
        return false;
      case 'append': {
        var child = element(op.child);
        if (el !== null && child !== null) el.appendChild(child);
        return false;
      }
      case 'remove':
        if (el !== null) { el.remove(); held.add(op.h); }
        return false;
      case 'clear': if (el !== null) el.replaceChildren(); return false;
      case 'setAttr': if (el !== null) el.setAttribute(op.name, op.value); return false;
      case 'setClass': if (el !== null) el.classList.toggle(op.name, op.on); return false;
      case 'setText':
        if (el !== null) el.innerText = op.value.replace(/\r\n?/g, '\n');
        return false;
      case 'setValue': if (el !== null) el.value = op.value; return false;
      case 'setChecked': if (el !== null) el.checked = op.on; return false;
      case 'call': {
        var f = window[op.name];
        if (typeof f === 'function') f.apply(window, op.args);
        return true;
      }
    }
    return false;
  }

  function apply(docId, seq, ops) {
    if (docId !== doc || seq <= lastSeq) return;
    flushForeign();
    var ranPageCode = false;
    for (var i = 0; i < ops.length; i++) {
      try {
        if (run(ops[i])) ranPageCode = true;
      } catch (e) {
        console.error('tvlx bridge: ' + ops[i].op + ': ' + e);
      }
    }
    lastSeq = seq;
    if (ranPageCode) {
      sendSnapshot('snapshot');
    } else {
      observer.takeRecords();
      send({ type: 'confirm', doc: doc, seq: seq, m: measure() });
    }
  }

  function path(target) {
    var out = [];
    for (var n = target; n !== null && n.nodeType === 1; n = n.parentElement) out.push(handleOf(n));
    return out;
  }

  function forward(name) {
    return function (event) {
      if (!loaded || !(event.target instanceof Element)) return;
      flushForeign();
      if (name === 'change') sendSnapshot('snapshot');
      send({ type: 'event', doc: doc, name: name, path: path(event.target) });
    };
  }

  window.external = new Proxy({}, {
    get: function (_, name) {
      if (typeof name !== 'string') return undefined;
      return function () {
        // The window reads what the page has just written (a dropdown's label).
        if (loaded) flushForeign();
        send({ type: 'external', doc: doc, name: name, args: Array.prototype.slice.call(arguments) });
      };
    }
  });

  window.__tvlxBridge = {
    apply: apply,
    dump: function () { return snap(document.documentElement, 0); }
  };

  function start() {
    observer = new MutationObserver(function () {
      if (loaded) sendSnapshot('snapshot');
    });
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true,
      characterData: true });
    window.addEventListener('click', forward('click'), true);
    window.addEventListener('change', forward('change'), true);
    window.addEventListener('focusout', forward('focusout'), true);
    document.addEventListener('input', function () { if (loaded) sendSnapshot('snapshot'); }, true);
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.tvlxHost;
      var queued = outbox;
      outbox = [];
      queued.forEach(send);
    });
    function whenLoaded() {
      loaded = true;
      sendSnapshot('ready');
    }
    if (document.readyState === 'complete') whenLoaded();
    else window.addEventListener('load', whenLoaded);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
