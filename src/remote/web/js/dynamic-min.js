// One WebSocket per page: each message is a request path ("/json...",
// "/update..."), each reply one message. The shown widgets are polled with
// "/update" four times a second: meters, switches and choices are drawn from
// its binary records; any other widget whose record says it changed is read
// again through "/json".
(function () {
  loadStructure();
  var socket = null, waiting = [], shown = [], looked = [], rows = {}, polling = false;
  var fullNext = false, lookedRows = {}, refreshIds = {};
  var BOOLS = [WIDGETTYPE.BOOL_CHECK, WIDGETTYPE.BOOL_SWITCH, WIDGETTYPE.BOOL_STATUS];
  var METERS = [WIDGETTYPE.DISPLAYONE, WIDGETTYPE.DISPLAYTWO, WIDGETTYPE.DISPLAYDBS];
  // Words a widget kind puts ahead of its name in a full refresh (its help
  // word included); kinds not listed are read through "/json".
  var EXTRA = {};
  BOOLS.forEach(function (k) { EXTRA[k] = 2; });
  EXTRA[WIDGETTYPE.ENUM] = 2;
  EXTRA[WIDGETTYPE.DISPLAYONE] = 12;
  EXTRA[WIDGETTYPE.DISPLAYTWO] = 12;
  EXTRA[WIDGETTYPE.DISPLAYDBS] = 11;
  EXTRA[WIDGETTYPE.STRING] = 8;
  var RECORD_END = 9999, FULL_REFRESH = 0x100000;
  function setStatus(text) { document.getElementById("status").textContent = text; }
  function connect() {
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/websocket");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () { setStatus("connected"); fullNext = true; };
    socket.onclose = function () {
      setStatus("disconnected");
      waiting = [];
      polling = false;
      setTimeout(connect, 2000);
    };
    socket.onmessage = function (e) {
      var done = waiting.shift();
      if (done) done(e.data);
    };
  }
  function json(text, done) {
    if (!socket || socket.readyState !== 1) return;
    waiting.push(function (data) {
      if (typeof data !== "string") return;
      var reply;
      try { reply = JSON.parse(data); } catch (err) { return; }
      if (reply && typeof reply === "object") done(reply);
    });
    socket.send("/json" + GUI_INDEX + "/" + encodeURIComponent(text));
  }
  // "/update" with one record per widget: the id in upper-case hex (bit 20
  // asks for a full refresh), then any new value as decimal numbers.
  function widgets(records, done) {
    if (!socket || socket.readyState !== 1) return false;
    waiting.push(function (data) {
      if (typeof data !== "string") readRecords(data);
      if (done) done();
    });
    socket.send("/update" + GUI_INDEX + "/" + records.join("/") + "/");
    return true;
  }
  function hexId(id, full) { return ((Number(id) | (full ? FULL_REFRESH : 0)) >>> 0).toString(16).toUpperCase(); }
  function poll() {
    if (polling || !shown.length) return;
    var full = fullNext;
    var again = refreshIds, box = document.getElementById("page");
    polling = widgets(shown.map(function (id) { return hexId(id, full || again[id]); }),
                      function () {
                        polling = false;
                        // The page's widgets are drawn as the view has them.
                        if (full) box.dataset.drawn = "1";
                      });
    if (polling) {
      fullNext = false;
      refreshIds = {};
    }
  }
  // A choice's value as the two numbers of its record: low + 65536 * high;
  // a negative value goes 9,999,999,999 below its 32-bit pattern.
  function choiceWords(v) {
    var s = v < 0 ? v - 1410065407 : v, high = Math.floor(s / 65536);
    return (s - 65536 * high) + "," + high;
  }
  // A text of `n` bytes, two to a word, the first in the high half.
  function wordsText(w, at, n) {
    var bytes = new Uint8Array(n);
    for (var i = 0; i < n; i++) bytes[i] = (w[at + (i >> 1)] >> ((i & 1) ? 0 : 8)) & 255;
    return new TextDecoder().decode(bytes);
  }
  // The reply: a status word (big-endian), then records of little-endian
  // 16-bit words, each ended by 9999.
  function readRecords(buffer) {
    var d = new DataView(buffer), pos = 2, reread = [];
    while (pos + 12 <= buffer.byteLength) {
      var kind = d.getInt16(pos, true);
      var count = d.getUint16(pos + 2, true) + 65536 * d.getUint16(pos + 4, true);
      var id = d.getUint16(pos + 6, true) + 65536 * d.getUint16(pos + 8, true);
      var state = d.getUint16(pos + 10, true);
      var end = pos + 12 + 2 * count;
      if (end + 2 > buffer.byteLength || d.getInt16(end, true) !== RECORD_END) break;
      var w = [];
      for (var at = pos + 12; at < end; at += 2) w.push(d.getInt16(at, true));
      pos = end + 2;
      if (!drawRecord(kind, id, state, w)) reread.push(String(id));
    }
    if (reread.length) json(idList(reread), update);
  }
  // Draws what a record carries; false when the widget must be read again.
  function drawRecord(kind, id, state, w) {
    var r = rows[id];
    if (!r || kind === WIDGETTYPE.UNKNOWN) return true;
    // Shown (bit 2) and available (bit 0) in this view; greyed while not
    // enabled (bit 1).
    if ((state & 5) === 5) {
      r.row.style.display = "";
      r.row.classList.toggle("inactive", !(state & 2));
      // A widget that was not available at the last full refresh came
      // without its name and set-up: ask for them once.
      if (!(state & 8) && !r.refreshed) refreshIds[id] = true;
      if (state & 8) r.refreshed = true;
    } else {
      r.row.style.display = "none";
      return true;
    }
    if (EXTRA[kind] === undefined) return false;
    var at = 0;
    if (state & 8) at = EXTRA[kind];
    if (state & 32) {
      var n = w[at] & 0xFFFF;
      r.name.textContent = wordsText(w, at + 1, n);
      at += 1 + ((n + 1) >> 1);
    }
    if (at >= w.length) return true;
    if (BOOLS.indexOf(kind) >= 0) {
      if (r.control.type === "checkbox") r.control.checked = w[at] !== 0;
    } else if (kind === WIDGETTYPE.ENUM) {
      drawChoice(r, w, at);
    } else if (kind === WIDGETTYPE.DISPLAYONE) {
      drawBars(r, [w.slice(at, at + 6)]);
      var t = w[at + 6] & 0xFFFF;
      r.text.textContent = t ? wordsText(w, at + 7, t) : "";
    } else if (kind === WIDGETTYPE.STRING) {
      // The shown text, then the value (empty for a password).
      var shownLength = w[at] & 0xFFFF, shownText = wordsText(w, at + 1, shownLength);
      at += 1 + ((shownLength + 1) >> 1);
      var valueText = wordsText(w, at + 1, w[at] & 0xFFFF);
      if (r.control.tagName === "INPUT" && r.control.type !== "password" &&
          document.activeElement !== r.control)
        r.control.value = valueText;
      r.text.textContent = shownText !== valueText ? shownText : "";
    } else if (kind === WIDGETTYPE.DISPLAYTWO) {
      var bars = [];
      for (var ch = 0; ch < w[at] && ch < 2; ch++) bars.push(w.slice(at + 1 + 6 * ch, at + 7 + 6 * ch));
      drawBars(r, bars);
    }
    return true;
  }
  // A meter word is 0..16384 for empty..full, -1 for nothing to show.
  function drawBars(r, channels) {
    var box = r.control;
    while (box.children.length > channels.length) box.removeChild(box.lastChild);
    while (box.children.length < channels.length) {
      var bar = document.createElement("div");
      bar.className = "bar";
      bar.appendChild(document.createElement("div"));
      box.appendChild(bar);
    }
    channels.forEach(function (v, i) {
      var level = v[0] < 0 ? 0 : v[0] / 16384;
      var fill = box.children[i].firstChild;
      fill.style.width = (100 * level).toFixed(1) + "%";
      fill.className = "colour" + (v[5] & 0xFFFF);
    });
    box.dataset.level = channels.map(function (v) { return v[0]; }).join(",");
  }
  // The choice's value (32 bits), then, when the options came along, their
  // count and per option value (32 bits), flags, shown flag, text.
  function drawChoice(r, w, at) {
    var select = r.control, value = (w[at] & 0xFFFF) | (w[at + 1] << 16);
    at += 2;
    if (at < w.length) {
      var n = w[at++], options = [];
      for (var i = 0; i < n && at + 5 <= w.length; i++) {
        var v = (w[at] & 0xFFFF) | (w[at + 1] << 16), shownFlag = w[at + 3], len = w[at + 4] & 0xFFFF;
        options.push({ value: v, shown: shownFlag !== 0, text: wordsText(w, at + 5, len) });
        at += 5 + ((len + 1) >> 1);
      }
      select.textContent = "";
      options.forEach(function (o) {
        if (!o.shown) return;
        var option = document.createElement("option");
        option.value = String(o.value);
        option.textContent = o.text;
        option.disabled = o.value === -9999;
        select.appendChild(option);
      });
    }
    if (document.activeElement !== select) select.value = String(value);
    select.dataset.value = String(value);
  }
  // SHA-256 (FIPS 180-4) of a UTF-8 text as 64 lowercase hex digits: a
  // password leaves the page only as the digest of its user name, the
  // separator, the password and the suffix, the same the program makes.
  function sha256Hex(text) {
    var bytes = unescape(encodeURIComponent(text)), n = bytes.length, i, j;
    var K = [], H = [], p = 2;
    for (var c = 0; c < 64; p++) {
      for (j = 2; j * j <= p && p % j; j++);
      if (j * j > p) {
        if (c < 8) H[c] = (Math.pow(p, 1 / 2) * 4294967296) | 0;
        K[c++] = (Math.pow(p, 1 / 3) * 4294967296) | 0;
      }
    }
    var words = [], bits = n * 8;
    for (i = 0; i < n; i++) words[i >> 2] |= bytes.charCodeAt(i) << (24 - 8 * (i & 3));
    words[n >> 2] |= 0x80 << (24 - 8 * (n & 3));
    var total = ((n + 8) >> 6) * 16 + 16;
    for (i = words.length; i < total; i++) words[i] = words[i] | 0;
    words[total - 1] = bits;
    words[total - 2] = Math.floor(bits / 4294967296);
    function rot(x, r) { return (x >>> r) | (x << (32 - r)); }
    for (i = 0; i < total; i += 16) {
      var w = words.slice(i, i + 16), h = H.slice(0);
      for (j = 0; j < 64; j++) {
        if (j >= 16) {
          var a = w[j - 15], b = w[j - 2];
          w[j] = (w[j - 16] + (rot(a, 7) ^ rot(a, 18) ^ (a >>> 3)) + w[j - 7] +
                  (rot(b, 17) ^ rot(b, 19) ^ (b >>> 10))) | 0;
        }
        var e = h[4], t1 = (h[7] + (rot(e, 6) ^ rot(e, 11) ^ rot(e, 25)) +
                            ((e & h[5]) ^ (~e & h[6])) + K[j] + w[j]) | 0;
        var f = h[0], t2 = ((rot(f, 2) ^ rot(f, 13) ^ rot(f, 22)) +
                            ((f & h[1]) ^ (f & h[2]) ^ (h[1] & h[2]))) | 0;
        h = [(t1 + t2) | 0, h[0], h[1], h[2], (h[3] + t1) | 0, h[4], h[5], h[6]];
      }
      for (j = 0; j < 8; j++) H[j] = (H[j] + h[j]) | 0;
    }
    return H.map(function (x) { return ("00000000" + (x >>> 0).toString(16)).slice(-8); }).join("");
  }
  window.sha256Hex = sha256Hex;
  function hashWithId(partnerName, password) {
    return password === "" ? "" : sha256Hex(partnerName + ":q:" + password + ":qln");
  }
  function idList(ids) { return "{" + ids.map(function (i) { return '"' + i + '"'; }).join(",") + "}"; }
  function setValue(id, value) {
    var set = {};
    set[id] = { new_value: String(value) };
    json(JSON.stringify(set), update);
  }
  function makeRow(id) {
    var type = T[id], row = document.createElement("div"), control;
    row.className = "item";
    row.dataset.id = id;
    row.style.display = "none";  // until its record says the view shows it
    var name = document.createElement("span");
    name.className = "name";
    row.appendChild(name);
    if (BOOLS.indexOf(type) >= 0) {
      control = document.createElement("input");
      control.type = "checkbox";
      control.disabled = type === WIDGETTYPE.BOOL_STATUS;
      control.onchange = function () { setValue(id, control.checked ? 1 : 0); };
    } else if (type === WIDGETTYPE.BUTTON) {
      control = document.createElement("button");
      control.textContent = "Do";
      control.onclick = function () { setValue(id, 1); };
    } else if (METERS.indexOf(type) >= 0) {
      control = document.createElement("span");
      control.className = "meter";
    } else if (type === WIDGETTYPE.ENUM) {
      control = document.createElement("select");
      control.onchange = function () {
        widgets([hexId(id, false) + "," + choiceWords(Number(control.value))]);
      };
    } else if (window.STRUCTURE.passwords && window.STRUCTURE.passwords[id] !== undefined) {
      // A password field linked to a user name: the digest is sent, made
      // with the user name as the program holds it now.
      var partner = window.STRUCTURE.passwords[id];
      control = document.createElement("input");
      control.type = "password";
      control.autocomplete = "off";
      control.onchange = function () {
        var typed = control.value;
        control.value = "";
        json(idList([partner]), function (reply) {
          var v = reply[partner], name = v && typeof v === "object" ? (v.value || "") : "";
          setValue(id, hashWithId(name, typed));
        });
      };
    } else {
      control = document.createElement("input");
      control.onchange = function () { setValue(id, control.value); };
    }
    row.appendChild(control);
    var shownText = document.createElement("span");
    row.appendChild(shownText);
    rows[id] = { row: row, name: name, control: control, text: shownText };
    return row;
  }
  function update(reply) {
    Object.keys(reply).forEach(function (id) {
      var r = rows[id], v = reply[id];
      if (!r) return;
      // Whether the view shows a widget is its record's to say; "/json"
      // only hides what the view may not see.
      if (v === "parameter not visible") r.row.style.display = "none";
      if (typeof v !== "object") return;
      r.name.textContent = v.text || id;
      // Meters, switches and choices are drawn from their widget records.
      if (r.control.type === "checkbox" || r.control.tagName === "SPAN" ||
          r.control.tagName === "SELECT") return;
      if (r.control.tagName === "INPUT" && r.control.type !== "password" &&
          document.activeElement !== r.control)
        r.control.value = v.value !== undefined ? v.value : (v.value_text || "");
      r.text.textContent = v.value_text || "";
    });
  }
  function openPage(page, link) {
    document.querySelectorAll("nav a").forEach(function (a) { a.classList.remove("current"); });
    link.classList.add("current");
    document.getElementById("page-title").textContent = page.name;
    var box = document.getElementById("page");
    box.textContent = "";
    box.dataset.drawn = "0";
    rows = {};
    shown = [];
    looked.forEach(function (id) { rows[id] = lookedRows[id]; shown.push(id); });
    page.groups.forEach(function (g) {
      if (g.name) {
        var h = document.createElement("h4");
        h.textContent = g.name;
        box.appendChild(h);
      }
      g.items.forEach(function (id) {
        if (T[id] === undefined || T[id] === WIDGETTYPE.UNKNOWN) return;
        box.appendChild(makeRow(id));
        shown.push(id);
      });
    });
    json(idList(shown), update);
    fullNext = true;
    poll();
  }
  window.addEventListener("load", function () {
    var nav = document.getElementById("pages");
    (window.STRUCTURE.pages || []).forEach(function (page) {
      if (page.level > 2) return;
      var a = document.createElement("a");
      a.textContent = page.name;
      a.className = "level" + page.level;
      a.onclick = function () { openPage(page, a); };
      nav.appendChild(a);
    });
    connect();
    setInterval(poll, 250);
    document.getElementById("lookup").onsubmit = function (e) {
      e.preventDefault();
      var ids = document.getElementById("ids").value.split(/[ ,;]+/).filter(Boolean);
      var box = document.getElementById("items");
      box.textContent = "";
      shown = shown.filter(function (id) { return looked.indexOf(id) < 0; });
      looked = ids;
      lookedRows = {};
      ids.forEach(function (id) {
        box.appendChild(makeRow(id));
        lookedRows[id] = rows[id];
        shown.push(id);
      });
      json(idList(ids), update);
      fullNext = true;
      return false;
    };
  });
})();
