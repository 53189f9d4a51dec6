// One WebSocket per page: each message is a request path ("/json...",
// "/update..."), each reply one message. The shown widgets and the pop-ups
// are polled with "/update" four times a second: meters, switches, choices,
// sliders, number fields, links, sub-levels, pop-ups, scopes, analysers,
// band and equaliser curves, the BS.412 history, the azimuth, list managers
// and the preset browser are drawn from its binary records; any other widget
// whose record says it changed is read again through "/json".
(function () {
  loadStructure();
  var socket = null, waiting = [], shown = [], looked = [], rows = {}, polling = false;
  var fullNext = false, lookedRows = {}, refreshIds = {}, popups = {}, popupsDrawn = {};
  var heads = {};  // the open page's group headers: id -> the group's element
  var BOOLS = [WIDGETTYPE.BOOL_CHECK, WIDGETTYPE.BOOL_SWITCH, WIDGETTYPE.BOOL_STATUS];
  var METERS = [WIDGETTYPE.DISPLAYONE, WIDGETTYPE.DISPLAYTWO, WIDGETTYPE.DISPLAYDBS];
  var NUMBERS = [WIDGETTYPE.SLIDER, WIDGETTYPE.DEC, WIDGETTYPE.HEX];
  var POPUPS = [WIDGETTYPE.WARNING, WIDGETTYPE.WARNINGMINI, WIDGETTYPE.QUESTION];
  // The help box: a notice the server fills with an item's help text.
  var HELP_BOX = 24461, HELP_REQUEST = 0x200000;
  var BYPASS = "237";  // "Bypass Quillon"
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
  // The record's first number: the id, the full-refresh bit and, from bit
  // 22 on, the number of canvas triples that follow for the equaliser curve.
  function hexId(id, full, canvases) {
    return ((Number(id) | (full ? FULL_REFRESH : 0) | ((canvases || 0) << 22)) >>> 0).toString(16).toUpperCase();
  }
  function canvasCount(id) { return rows[id] && T[id] === W_.PEQ ? 1 : 0; }
  // The pop-ups (POPUP_IDS and the help box) are asked for with every poll.
  var popupIds = (typeof POPUP_IDS === "object" ? POPUP_IDS.map(String) : []);
  if (popupIds.indexOf(String(HELP_BOX)) < 0 && T[HELP_BOX] !== undefined) popupIds.push(String(HELP_BOX));
  function poll() {
    if (polling) return;
    var full = fullNext;
    var again = refreshIds, box = document.getElementById("page");
    var ids = shown.concat(Object.keys(heads),
                           popupIds.filter(function (id) { return shown.indexOf(id) < 0; }));
    if (!ids.length) return;
    polling = widgets(ids.map(function (id) {
      return hexId(id, full || again[id] || (popupIds.indexOf(id) >= 0 && !popupsDrawn[id]), canvasCount(id)) +
             canvasWords(id, full || again[id]);
    }), function () {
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
  // A float's bit pattern as the signed 32-bit number a record word holds.
  function floatBits(x) {
    var d = new DataView(new ArrayBuffer(4));
    d.setFloat32(0, x);
    return d.getInt32(0);
  }
  function int32At(w, at) { return (w[at] & 0xFFFF) + 65536 * w[at + 1]; }
  // A counted text: its length in bytes, then two bytes to a word.
  function countedText(w, at) {
    var n = w[at] & 0xFFFF;
    return { text: wordsText(w, at + 1, n), end: at + 1 + ((n + 1) >> 1) };
  }
  // Remote commands of a numeric control: drag to a position (kind 1, mode
  // 3 moves by whole steps), step (kind 2, mode 0 by the step unit), or a
  // typed text (kind 3, one character per number).
  function sendNumber(id, words) { widgets([hexId(id, false) + "," + words.join(",")]); }
  function dragTo(id, position) { sendNumber(id, [1, floatBits(position), 3]); }
  function stepBy(id, count) { sendNumber(id, [2, floatBits(count), 0]); }
  // The program may refuse a typed number (outside the item's range) or
  // take another one (a special value): the record asks for the item's
  // full record back, and the field then shows the value held rather than
  // the typed text, unless the operator typed on meanwhile.
  function typeText(id, text) {
    var chars = Array.from(text).map(function (c) { return c.codePointAt(0); });
    widgets([hexId(id, true) + "," + [3, chars.length].concat(chars).join(",")], function () {
      var r = rows[id];
      if (r && r.control.value === text && r.row.dataset.value !== undefined)
        r.control.value = r.row.dataset.value;
    });
  }
  // A typed text the program may shorten (its item's length limit) or
  // change: once the reply comes the field shows the text held, unless the
  // operator typed on meanwhile. A field that keeps the focus (Return) got
  // no reply's value before and kept showing the refused text.
  function typeString(id, text) {
    var set = {};
    set[id] = { new_value: text };
    json(JSON.stringify(set), function (reply) {
      update(reply);
      var r = rows[id], v = reply[id];
      if (r && r.control.value === text && v && typeof v === "object" && typeof v.value === "string")
        r.control.value = v.value;
    });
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
  // The kinds whose records are drawn here; the others are read through
  // "/json".
  function drawnKind(kind) {
    return BOOLS.indexOf(kind) >= 0 || METERS.indexOf(kind) >= 0 || NUMBERS.indexOf(kind) >= 0 ||
           POPUPS.indexOf(kind) >= 0 || canvasKind(kind) ||
           [WIDGETTYPE.ENUM, WIDGETTYPE.SUBLEVEL, WIDGETTYPE.STRING, WIDGETTYPE.LINK,
            WIDGETTYPE.LISTMANAGER, WIDGETTYPE.PRESETS].indexOf(kind) >= 0;
  }
  // The words a widget kind puts ahead of its name in a full refresh (after
  // the help word); -1 for kinds whose records are not read here.
  function readExtra(kind, r, w, at) {
    if (!drawnKind(kind)) return -1;
    // A switch's word: whether its title says the opposite of what it
    // stores (it is shown and set inverted, as in the window).
    if (BOOLS.indexOf(kind) >= 0) {
      if (r.control) r.control.inverted = w[at] !== 0;
      return at + 1;
    }
    if (kind === WIDGETTYPE.ENUM || kind === WIDGETTYPE.SUBLEVEL) return at + 1;
    if (kind === WIDGETTYPE.WARNING || kind === WIDGETTYPE.WARNINGMINI) return at + 1;
    if (kind === WIDGETTYPE.QUESTION || kind === WIDGETTYPE.SPECTRUM || SCOPES.indexOf(kind) >= 0 ||
        kind === W_.MPX || kind === W_.MBBANDS)
      return at;
    // The RF display's axis words, the equaliser's point count and kind,
    // the azimuth's point count: nothing the drawing needs.
    if (kind === W_.RF) return at + 4;
    if (kind === W_.PEQ || kind === W_.AZIMUTH) return at + 2;
    if (kind === W_.BS412) {
      r.barMode = w[at] !== 0;
      return at + 2;
    }
    if (kind === W_.LISTMANAGER) {
      r.limits = { min: int32At(w, at), max: int32At(w, at + 2) };
      return at + 4;
    }
    if (kind === W_.PRESETS) return readTree(r, w, at);
    if (kind === WIDGETTYPE.STRING) return at + 7;
    if (NUMBERS.indexOf(kind) >= 0) {
      r.units = { step: w[at], drag: w[at + 1], page: w[at + 2] };
      return at + 10;
    }
    if (kind === WIDGETTYPE.DISPLAYONE || kind === WIDGETTYPE.DISPLAYTWO || kind === WIDGETTYPE.DISPLAYDBS) {
      if (kind !== WIDGETTYPE.DISPLAYDBS) at++;
      r.scale = { kind: int32At(w, at), range: int32At(w, at + 2), start: int32At(w, at + 4),
                  step: int32At(w, at + 6), extra: int32At(w, at + 8) };
      drawScale(r);
      return at + 10;
    }
    if (kind === WIDGETTYPE.LINK) {
      var url = countedText(w, at);
      drawLink(r, url.text, w[url.end]);
      return url.end + 1;
    }
    return -1;
  }
  // Draws what a record carries; false when the widget must be read again.
  function drawRecord(kind, id, state, w) {
    // A group's header: shown (bit 2) and available (bit 0) in this view.
    if (heads[id]) {
      heads[id].style.display = (state & 5) === 5 ? "" : "none";
      return true;
    }
    if (POPUPS.indexOf(kind) >= 0 && popupIds.indexOf(String(id)) >= 0) {
      drawPopup(kind, id, state, w);
      if (!rows[id]) return true;
    }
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
    var at = 0;
    if (state & 8) {
      r.help.style.display = w[0] ? "" : "none";
      at = readExtra(kind, r, w, 1);
      if (at < 0) return false;
    } else if (!drawnKind(kind)) {
      return false;
    }
    if (state & 32) {
      var n = w[at] & 0xFFFF;
      r.name.textContent = wordsText(w, at + 1, n);
      at += 1 + ((n + 1) >> 1);
    }
    if (at >= w.length) return true;
    if (BOOLS.indexOf(kind) >= 0) {
      if (r.control.type === "checkbox") r.control.checked = (w[at] !== 0) !== !!r.control.inverted;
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
    } else if (NUMBERS.indexOf(kind) >= 0) {
      drawNumber(r, w, at);
    } else if (kind === WIDGETTYPE.SPECTRUM) {
      drawSpectrum(r, w, at);
    } else if (SCOPES.indexOf(kind) >= 0) {
      drawScope(r, w, at);
    } else if (kind === W_.MPX) {
      drawMpx(r, w, at);
    } else if (kind === W_.RF) {
      drawRf(r, w, at);
    } else if (kind === W_.MBBANDS) {
      drawBands(r, w, at);
    } else if (kind === W_.PEQ) {
      drawPeq(r, w, at);
    } else if (kind === W_.BS412) {
      drawBs412(r, w, at);
    } else if (kind === W_.AZIMUTH) {
      drawAzimuth(r, w, at);
    } else if (kind === W_.LISTMANAGER) {
      drawListManager(r, w, at, id);
    } else if (kind === W_.PRESETS) {
      drawPresets(r, w, at, id);
    } else if (kind === WIDGETTYPE.SUBLEVEL) {
      // A sub-level link is offered while its page is shown in the view.
      r.control.classList.toggle("unavailable", w[at] === 0);
    }
    return true;
  }
  // Canvas displays: the size each kind asks for (width, height). The
  // record of a canvas is its index word, then 0 (nothing new) or the width,
  // the height and the kind's columns.
  var W_ = WIDGETTYPE;
  var SCOPES = [W_.WAVE, W_.GONIO, W_.DCWAVE];
  var CANVAS_SIZES = {};
  CANVAS_SIZES[W_.SPECTRUM] = [256, 96];
  [W_.WAVE, W_.GONIO, W_.DCWAVE, W_.MPX, W_.MBBANDS, W_.PEQ].forEach(function (k) { CANVAS_SIZES[k] = [256, 96]; });
  CANVAS_SIZES[W_.RF] = [340, 100];
  CANVAS_SIZES[W_.BS412] = [360, 90];
  CANVAS_SIZES[W_.AZIMUTH] = [256, 128];
  function canvasKind(kind) { return CANVAS_SIZES[kind] !== undefined; }
  // The canvas words of a poll: canvas 0 (index * 2, + 1 to have it drawn
  // whole) at the kind's size, with every request; the equaliser curve's
  // record names its one triple in its first number (canvasCount).
  function canvasWords(id, full) {
    var r = rows[id], kind = T[id];
    if (!r || !canvasKind(kind) || kind === W_.AZIMUTH) return "";
    var size = CANVAS_SIZES[kind], force = full || !r.control.dataset.drawn;
    return "," + [force ? 1 : 0, size[0], size[1]].join(",");
  }
  function canvasOf(r, width, height) {
    var canvas = r.control;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    return canvas.getContext("2d");
  }
  function drawn(canvas, facts) {
    Object.keys(facts).forEach(function (k) { canvas.dataset[k] = String(facts[k]); });
    canvas.dataset.drawn = String(Number(canvas.dataset.drawn || 0) + 1);
  }
  // One column of level spans: [s1, e1) faint, [s2, e2) half, [s3, e3)
  // full (to the bottom when `filled`); the rows above `redEnd` and from
  // `redStart` on are red.
  var LEVEL_ALPHA = [102 / 255, 170 / 255, 1];
  function drawLevels(g, x, v, height, filled, redEnd, redStart, colour) {
    var spans = [[v[0], v[5]], [v[1], v[4]], [v[2], filled ? height : v[3]]];
    spans.forEach(function (s, level) {
      var from = Math.max(0, s[0]), to = Math.min(height, s[1]);
      if (to <= from) return;
      g.globalAlpha = LEVEL_ALPHA[level];
      g.fillStyle = colour;
      g.fillRect(x, from, 1, to - from);
      g.fillStyle = "#e33";
      if (redEnd > from) g.fillRect(x, from, 1, Math.min(redEnd, to) - from);
      if (redStart < to) g.fillRect(x, Math.max(redStart, from), 1, to - Math.max(redStart, from));
    });
    g.globalAlpha = 1;
  }
  // The canvases of a record from `at`: calls draw(width, height, at) for
  // each canvas that brings columns; it answers where the canvas ends.
  function readCanvases(w, at, draw) {
    while (at + 1 < w.length) {
      var width = w[at + 1];
      at += 2;
      if (width <= 0) continue;
      var height = w[at];
      at++;
      if (width > 8192 || height > 4096 || height <= 0) return;
      at = draw(width, height, at);
    }
  }
  // Waveform scopes (and the slow waveform): a state word (1: ghost mode,
  // drawn whole and faded), the window (32 bits), then per canvas the
  // scroll count, the first redrawn column and eight words per column from
  // it: level starts 1..3, level ends 3..1, the end of the upper red area
  // and the start of the lower one.
  function drawScope(r, w, at) {
    var ghost = w[at] === 1;
    r.control.dataset.window = String(int32At(w, at + 1) / 2048);
    readCanvases(w, at + 3, function (width, height, at) {
      var g = canvasOf(r, width, height), scroll = w[at], first = Math.max(0, w[at + 1]);
      at += 2;
      if (!ghost && scroll > 0 && scroll < width) g.drawImage(r.control, -scroll, 0);
      g.clearRect(ghost ? 0 : first, 0, width, height);
      var columns = 0, strongest = [];
      for (var x = first; x < width && at + 8 <= w.length; x++, at += 8, columns++) {
        drawLevels(g, x, w.slice(at, at + 6), height, false, w[at + 6], w[at + 7], ghost ? "#567" : "#6f6");
        strongest.push(w[at + 2]);
      }
      drawn(r.control, { scroll: scroll, first: first, columns: columns, level3: strongest.join(",") });
      return at;
    });
  }
  // The composite-signal spectrum: six level words per column, the
  // strongest level filled to the bottom.
  function drawMpx(r, w, at) {
    readCanvases(w, at, function (width, height, at) {
      var g = canvasOf(r, width, height), columns = 0;
      g.clearRect(0, 0, width, height);
      for (var x = 0; x < width && at + 6 <= w.length; x++, at += 6, columns++)
        drawLevels(g, x, w.slice(at, at + 6), height, true, 0, height, "#6bf");
      drawn(r.control, { columns: columns });
      return at;
    });
  }
  // The RF spectrum: the limit mask (a row per column 0..W, sent for a
  // canvas drawn whole, a single 0 otherwise: the mask is kept), the peak
  // spectrum and the peak hold since the last record, 254 rows each (bins
  // 1..254, bin i at ((i - 128) / 272 + 0.5) of the width).
  function drawRf(r, w, at) {
    readCanvases(w, at, function (width, height, at) {
      var rest = w.length - at;
      if (rest >= width + 1 + 508) {
        r.mask = w.slice(at, at + width + 1);
        at += width + 1;
      } else {
        at += 1;
      }
      var g = canvasOf(r, width, height);
      g.clearRect(0, 0, width, height);
      if (r.mask) {
        g.fillStyle = "rgba(230, 50, 50, .35)";
        for (var x = 0; x < width; x++) g.fillRect(x, 0, 1, Math.min(r.mask[x], height));
      }
      var place = function (i) { return ((i - 128) / 272 + 0.5) * width; };
      g.strokeStyle = "#6f6";
      g.beginPath();
      for (var i = 1; i <= 254 && at < w.length; i++, at++) {
        if (i === 1) g.moveTo(place(i), w[at]); else g.lineTo(place(i), w[at]);
      }
      g.stroke();
      g.fillStyle = "#ee4";
      for (var k = 1; k <= 254 && at < w.length; k++, at++) g.fillRect(place(k), w[at], 1, 1);
      drawn(r.control, { mask: r.mask ? r.mask.join(",") : "" });
      return at;
    });
  }
  // Band values of a record: a count word (33, or 0 for none) and the
  // values, 32 to the unit.
  function bandValues(w, at) {
    var n = w[at] & 0xFFFF, values = [];
    for (var i = 0; i < n && at + 1 + i < w.length; i++) values.push(w[at + 1 + i] / 32);
    return { values: values, end: at + 1 + n };
  }
  // `full`: the level that fills the height (the band graph's 84 dB; an
  // equaliser curve's 108 - 4 x its range).
  function drawBandBars(g, values, width, height, colour, full) {
    if (!values.length || !(full > 0)) return;
    g.fillStyle = colour;
    var bar = width / values.length;
    values.forEach(function (v, i) {
      var top = height * Math.max(0, 1 - v / full);
      g.fillRect(i * bar + 1, top, Math.max(bar - 2, 1), height - top);
    });
  }
  function rowsCurve(g, w, at, width, colour) {
    g.strokeStyle = colour;
    g.beginPath();
    for (var x = 0; x < width && at < w.length; x++, at++) {
      if (x === 0) g.moveTo(x, w[at] + 0.5); else g.lineTo(x, w[at] + 0.5);
    }
    g.stroke();
    return at;
  }
  // Multiband bands: the count of curve sets and of bands, then (after a
  // 1) the band levels and gains; per canvas, for each set and band its
  // colour (32 bits, high half first) and one row per column. With two
  // sets the first is drawn faint.
  function drawBands(r, w, at) {
    var sets = w[at], bands = w[at + 1];
    at += 3;
    if (w[at - 1] !== 0) {
      var levels = bandValues(w, at), gains = bandValues(w, levels.end);
      r.levels = levels.values;
      r.gains = gains.values;
      at = gains.end;
    }
    readCanvases(w, at, function (width, height, at) {
      var g = canvasOf(r, width, height), curves = 0;
      g.clearRect(0, 0, width, height);
      drawBandBars(g, r.levels || [], width, height, "rgba(120, 140, 160, .35)", 84);
      for (var set = 0; set < sets; set++) {
        for (var b = 0; b < bands && at + 2 <= w.length; b++, curves++) {
          var colour = ((w[at] & 0xFFFF) * 65536 + (w[at + 1] & 0xFFFF)) & 0xFFFFFF;
          g.globalAlpha = sets === 2 && set === 0 ? 0.35 : 1;
          at = rowsCurve(g, w, at + 2, width, "#" + ("000000" + colour.toString(16)).slice(-6));
        }
      }
      g.globalAlpha = 1;
      drawn(r.control, { sets: sets, bands: bands, curves: curves });
      return at;
    });
  }
  // An equaliser curve: its vertical scale, then (after a 1) the band
  // levels of its two analysers; per canvas one row per column.
  function drawPeq(r, w, at) {
    r.control.dataset.range = String(w[at]);
    var full = 108 - 4 * w[at];
    at += 2;
    if (w[at - 1] !== 0) {
      var a = bandValues(w, at), b = bandValues(w, a.end);
      r.levels = [a.values, b.values];
      at = b.end;
    }
    readCanvases(w, at, function (width, height, at) {
      var g = canvasOf(r, width, height), start = at;
      g.clearRect(0, 0, width, height);
      if (r.levels) {
        drawBandBars(g, r.levels[0], width, height, "rgba(120, 140, 160, .3)", full);
        drawBandBars(g, r.levels[1], width, height, "rgba(160, 120, 140, .3)", full);
      }
      at = rowsCurve(g, w, at, width, "#6cf");
      drawn(r.control, { rows: w.slice(start, at).join(",") });
      return at;
    });
  }
  // BS.412 history: the span in entries (32 bits), a plain number, then per
  // canvas one column per entry, newest first: one bar row (bar mode) or
  // the rows of eight curves.
  var BS412_COLOURS = ["#6f6", "#6bf", "#ee4", "#f93", "#f88", "#c8f", "#8ff", "#fff"];
  function drawBs412(r, w, at) {
    var span = int32At(w, at), perEntry = r.barMode ? 1 : 8;
    at += 3;
    readCanvases(w, at, function (width, height, at) {
      var g = canvasOf(r, width, height);
      var entries = Math.min(span, Math.floor((w.length - at) / perEntry));
      g.clearRect(0, 0, width, height);
      var x = function (i) { return width - 1 - i * width / Math.max(entries, 1); };
      if (r.barMode) {
        g.fillStyle = "#6bf";
        for (var i = 0; i < entries; i++) g.fillRect(x(i), w[at + i], 1, height - w[at + i]);
      } else {
        for (var s = 0; s < 8; s++) {
          g.strokeStyle = BS412_COLOURS[s];
          g.beginPath();
          for (var e = 0; e < entries; e++) {
            var y = w[at + 8 * e + s] + 0.5;
            if (e === 0) g.moveTo(x(e), y); else g.lineTo(x(e), y);
          }
          g.stroke();
        }
      }
      drawn(r.control, { columns: entries, span: span });
      return at + entries * perEntry;
    });
  }
  // The stereo azimuth: its rate (32 bits), then 256 points of four words,
  // each -1..1 sent as 0..65534: the first values of the two pairs (32767
  // for a point without one) and the second values.
  function drawAzimuth(r, w, at) {
    var size = CANVAS_SIZES[W_.AZIMUTH], g = canvasOf(r, size[0], size[1]);
    var width = size[0], height = size[1], points = 0;
    var y = function (word) { return (1 - ((word & 0xFFFF) - 32767) / 32767) * (height - 1) / 2; };
    g.clearRect(0, 0, width, height);
    at += 2;
    [[1, "#6bf"], [3, "#f93"]].forEach(function (line) {
      g.strokeStyle = line[1];
      g.beginPath();
      for (var i = 0; i < 256 && at + 4 * i + 3 < w.length; i++)
        if (i === 0) g.moveTo(0, y(w[at + line[0]])); else g.lineTo(i * width / 256, y(w[at + 4 * i + line[0]]));
      g.stroke();
    });
    g.fillStyle = "#fff";
    for (var i = 0; i < 256 && at + 4 * i + 3 < w.length; i++, points++) {
      [0, 2].forEach(function (k) {
        var v = w[at + 4 * i + k] & 0xFFFF;
        if (v !== 32767) g.fillRect(i * width / 256, y(v), 2, 2);
      });
    }
    drawn(r.control, { points: points, rate: int32At(w, at - 2) });
  }
  // A list manager: its value (32 bits), then per 16 rows a word of rows
  // that may be removed and a word of rows not in use. Each row in use is
  // listed with its remove button; the add button inserts after the last.
  function drawListManager(r, w, at, id) {
    var value = int32At(w, at), box = r.control, max = r.limits ? r.limits.max : value;
    at += 2;
    box.textContent = "";
    var used = 0;
    for (var row = 0; row < max; row++) {
      var group = at + 2 * Math.floor(row / 16), bit = 1 << (row % 16);
      if (group + 1 >= w.length) break;
      if (w[group + 1] & bit) continue;
      used++;
      var line = document.createElement("span");
      line.className = "row";
      line.textContent = String(row + 1);
      if (w[group] & bit) {
        var remove = document.createElement("button");
        remove.className = "remove";
        remove.textContent = "\u2212";
        remove.onclick = (function (n) { return function () { widgets([hexId(id, false) + ",1," + choiceWords(n)]); }; })(row);
        line.appendChild(remove);
      }
      box.appendChild(line);
    }
    if (value < max) {
      var add = document.createElement("button");
      add.className = "add";
      add.textContent = "+";
      add.onclick = function () { widgets([hexId(id, false) + ",2," + choiceWords(value)]); };
      box.appendChild(add);
    }
    box.dataset.value = String(value);
    box.dataset.rows = String(used);
  }
  // The preset browser's page tree (its descriptor): the number of top
  // nodes, then each node's id (32 bits) and child count, children after
  // their parent. The ids in that order and each node's depth name and
  // indent the page lists; their count sizes the flag fields.
  function readTree(r, w, at) {
    var stack = [w[at++] & 0xFFFF], ids = [], depths = [];
    while (stack.length && at + 3 <= w.length) {
      if (stack[stack.length - 1] === 0) { stack.pop(); continue; }
      stack[stack.length - 1]--;
      ids.push(((w[at] & 0xFFFF) | ((w[at + 1] & 0xFFFF) << 16)) >>> 0);
      depths.push(stack.length - 1);
      var children = w[at + 2] & 0xFFFF;
      at += 3;
      if (children > 0) stack.push(children);
    }
    r.treeNodes = ids.length;
    r.treeIds = ids;
    r.treeDepths = depths;
    return at;
  }
  // A page node's name: its page's, from the structure document; the node
  // of a page's own settings (apart from its sub-pages) says so.
  var OWN_SETTINGS = 100715;
  function pageName(id) {
    var own = id >= OWN_SETTINGS, base = own ? id - OWN_SETTINGS : id, name = "Page " + base;
    (window.STRUCTURE.pages || []).some(function (p) {
      if (p.id !== base) return false;
      name = p.name || name;
      return true;
    });
    return own ? name + " (own settings)" : name;
  }
  // A page list to tick: one box per node, ticked as the flag fields say
  // (state bits 2 and 3; bit 0 set: the page cannot be chosen, bit 1 clear:
  // it is not shown). A box ticks or clears its sub-pages with it; bits()
  // gives the ticks as the commands take them.
  function pageChecklist(r, fields) {
    var box = document.createElement("div"), inputs = [];
    var ids = r.treeIds || [], depths = r.treeDepths || [];
    box.className = "pages";
    ids.forEach(function (id, n) {
      var field = (((fields[n >> 2] || 0) & 0xFFFF) >> (4 * (n & 3))) & 15;
      var label = document.createElement("label"), input = document.createElement("input");
      label.style.paddingLeft = depths[n] + "em";
      if (!(field & 2)) label.hidden = true;
      input.type = "checkbox";
      input.checked = (field >> 2) >= 2 && !(field & 1);
      input.disabled = !!(field & 1);
      input.dataset.node = String(id);
      input.onchange = function () {
        for (var k = n + 1; k < ids.length && depths[k] > depths[n]; k++)
          if (!inputs[k].disabled) inputs[k].checked = input.checked;
      };
      label.appendChild(input);
      label.appendChild(document.createTextNode(" " + pageName(id)));
      inputs.push(input);
      box.appendChild(label);
    });
    box.bits = function () {
      var bits = [];
      inputs.forEach(function (input, n) {
        if (!(n & 31)) bits.push(0);
        if (input.checked) bits[bits.length - 1] |= 1 << (n & 31);
      });
      return bits;
    };
    return box;
  }
  // One panel below an entry at a time: its page list or its information.
  function toggleBelow(line, make) {
    var open = line.nextSibling && line.nextSibling.classList &&
               line.nextSibling.classList.contains("below") ? line.nextSibling : null;
    var same = open && open.dataset.kind === make.kind;
    if (open) open.remove();
    if (same) return;
    var panel = make();
    panel.classList.add("below");
    panel.dataset.kind = make.kind;
    line.after(panel);
  }
  function wordText(w, at) { return countedText(w, at); }
  // The preset browser: the entry count (32 bits), a result word (bit 6: the
  // full list follows), the text record, the save selection (four bits per
  // page, four to a word), then per entry its last-loaded index and, in a
  // full list, its built-in flag, load selection, creation time and four
  // texts: shown name, author, name, description.
  // Each entry can be loaded, a user preset deleted; the form below the
  // list saves a new one.
  function drawPresets(r, w, at, id) {
    var count = int32At(w, at), flags = w[at + 2];
    at += 3;
    var shown = countedText(w, at), value = countedText(w, shown.end);
    at = value.end;
    var marks = w[at++];
    if (marks & 1) at = countedText(w, at).end;
    if (marks & 8) at = countedText(w, at).end;
    r.text.textContent = shown.text;
    // The results of the commands (loaded, saved, deleted and their
    // failures) gather until the next command.
    r.control.dataset.result = String(Number(r.control.dataset.result || 0) | (flags & 63));
    var fieldWords = Math.ceil((r.treeNodes || 0) / 4);
    var selection = w.slice(at, at + fieldWords);
    at += fieldWords;
    if (!(flags & 64)) return;
    var entries = [];
    for (var i = 0; i < count && at + 2 <= w.length; i++) {
      at += 2;
      var e = { index: i, builtIn: w[at] !== 0 };
      e.pages = w.slice(at + 1, at + 1 + fieldWords);
      at += 1 + fieldWords + 4;
      var texts = [];
      for (var t = 0; t < 4; t++) {
        var text = countedText(w, at);
        texts.push(text.text);
        at = text.end;
      }
      e.shown = texts[0]; e.author = texts[1]; e.name = texts[2]; e.description = texts[3];
      entries.push(e);
    }
    var list = r.list;
    list.textContent = "";
    entries.forEach(function (e) {
      var line = document.createElement("div");
      line.className = "preset";
      line.dataset.index = String(e.index);
      var name = document.createElement("span");
      name.textContent = e.name || e.shown;
      name.title = e.description;
      line.appendChild(name);
      var load = document.createElement("button");
      load.className = "load";
      load.textContent = "Load";
      load.onclick = function () { loadPreset(id, e, r.treeNodes || 0); };
      line.appendChild(load);
      // Loading only some of the pages it holds.
      var pick = document.createElement("button");
      pick.className = "pick";
      pick.textContent = "Pages";
      var choose = function () {
        var panel = document.createElement("div"), pages = pageChecklist(r, e.pages);
        var go = document.createElement("button");
        go.className = "load-selected";
        go.textContent = "Load the ticked pages";
        go.onclick = function () {
          presetCommand(id, [1, e.index].concat(pages.bits(), textWords(e.shown)));
        };
        panel.appendChild(pages);
        panel.appendChild(go);
        return panel;
      };
      choose.kind = "pages";
      pick.onclick = function () { toggleBelow(line, choose); };
      line.appendChild(pick);
      if (!e.builtIn) {
        // A user preset's name, author and description.
        var edit = document.createElement("button");
        edit.className = "edit";
        edit.textContent = "Edit";
        var info = function () {
          var form = document.createElement("form"), fields = {};
          form.className = "info";
          [["name", "Name", e.name], ["author", "Author", e.author],
           ["description", "Description", e.description]].forEach(function (f) {
            var input = document.createElement("input");
            input.name = f[0];
            input.placeholder = f[1];
            input.value = f[2] || "";
            fields[f[0]] = input;
            form.appendChild(input);
          });
          var keep = document.createElement("button");
          keep.type = "submit";
          keep.textContent = "Save information";
          form.appendChild(keep);
          form.onsubmit = function (event) {
            event.preventDefault();
            if (!fields.name.value) return false;
            presetCommand(id, [98, e.index].concat(textWords(e.shown), textWords(fields.name.value),
                                                   textWords(fields.author.value),
                                                   textWords(fields.description.value)));
            return false;
          };
          return form;
        };
        info.kind = "info";
        edit.onclick = function () { toggleBelow(line, info); };
        line.appendChild(edit);
        var remove = document.createElement("button");
        remove.className = "delete";
        remove.textContent = "Delete";
        remove.onclick = function () { presetCommand(id, [99, e.index].concat(textWords(e.shown))); };
        line.appendChild(remove);
      }
      list.appendChild(line);
    });
    r.control.dataset.count = String(count);
    r.control.dataset.entries = String(entries.length);
    r.saveSelection = selection;
  }
  // Loading takes the pages the preset holds (state bits 2 and 3 of its
  // flag fields), one bit per page, 32 to a number; then its shown name,
  // a byte count and one byte per number, so a list that changed since is
  // not loaded by mistake.
  function selectionBits(fields, nodes) {
    var bits = [];
    for (var n = 0; n < nodes; n++) {
      var field = (((fields[n >> 2] || 0) & 0xFFFF) >> (4 * (n & 3))) & 15;
      if (!(n & 31)) bits.push(0);
      if ((field >> 2) >= 2 && !(field & 1)) bits[bits.length - 1] |= 1 << (n & 31);
    }
    return bits;
  }
  // A text of a command: its byte count, then one byte per number.
  function textWords(text) {
    var bytes = Array.from(new TextEncoder().encode(text));
    return [bytes.length].concat(bytes);
  }
  function presetCommand(id, numbers) {
    rows[id].control.dataset.result = "0";
    widgets([hexId(id, false) + "," + numbers.join(",")]);
  }
  function loadPreset(id, e, nodes) {
    presetCommand(id, [1, e.index].concat(selectionBits(e.pages, nodes), textWords(e.shown)));
  }
  // Saving a new preset: its name, author and description, then the pages
  // of the view's save selection.
  function presetForm(id, r) {
    var form = document.createElement("form"), fields = {};
    form.className = "save";
    [["name", "Name"], ["author", "Author"], ["description", "Description"]].forEach(function (f) {
      var input = document.createElement("input");
      input.name = f[0];
      input.placeholder = f[1];
      fields[f[0]] = input;
      form.appendChild(input);
    });
    var save = document.createElement("button");
    save.type = "submit";
    save.textContent = "Save as new";
    form.appendChild(save);
    // The pages to keep in it: the view's save selection, or as ticked here.
    var chosen = null, pick = document.createElement("button");
    pick.type = "button";
    pick.className = "pick";
    pick.textContent = "Pages";
    pick.onclick = function () {
      if (chosen) { chosen.remove(); chosen = null; return; }
      chosen = pageChecklist(r, r.saveSelection || []);
      form.appendChild(chosen);
    };
    form.appendChild(pick);
    form.onsubmit = function (event) {
      event.preventDefault();
      if (!fields.name.value) return false;
      var pages = chosen ? chosen.bits() : selectionBits(r.saveSelection || [], r.treeNodes || 0);
      presetCommand(id, [3].concat(textWords(fields.name.value), textWords(fields.author.value),
                                   textWords(fields.description.value), pages));
      return false;
    };
    return form;
  }
  // An analyser draws into the canvases the page asked for (index, width,
  // height): per canvas its index, then 0 when nothing changed, or its width
  // and height and one column after the other, each the count of its rows
  // less one and then the rows' levels (0..255), two to a word, the highest
  // frequencies first.
  function drawSpectrum(r, w, at) {
    var canvas = r.control, g = canvas.getContext("2d");
    while (at + 1 < w.length) {
      var width = w[at + 1];
      if (width <= 0) { at += 2; continue; }
      var height = w[at + 2];
      at += 3;
      if (width > 4096 || height > 4096 || height <= 0) return;
      var image = g.createImageData(width, height), d = image.data;
      for (var c = 0; c < width && at < w.length; c++) {
        var n = (w[at++] & 0xFFFF) + 1;
        for (var row = 0; row < n && at < w.length; row += 2) {
          var word = w[at++] & 0xFFFF;
          [word >> 8, word & 255].forEach(function (v, k) {
            var y = row + k;
            if (y >= height || (k === 1 && y >= n)) return;
            var p = 4 * (y * width + c);
            d[p] = Math.min(255, Math.max(0, 2 * v - 255));
            d[p + 1] = v;
            d[p + 2] = Math.min(255, 64 + v);
            d[p + 3] = 255;
          });
        }
      }
      canvas.width = width;
      canvas.height = height;
      g.putImageData(image, 0, 0);
      canvas.dataset.drawn = String(Number(canvas.dataset.drawn || 0) + 1);
    }
  }
  // The position record (step count, value and loaded-value positions, each
  // 32 bits), then the shown text, the value text and the flag word.
  function drawNumber(r, w, at) {
    var steps = int32At(w, at), position = int32At(w, at + 2), loaded = int32At(w, at + 4);
    var shownText = countedText(w, at + 6), valueText = countedText(w, shownText.end);
    var flags = w[valueText.end];
    r.steps = steps;
    if (r.slider) {
      r.slider.max = String(Math.max(steps, 1));
      r.slider.disabled = steps <= 0;
      if (document.activeElement !== r.slider) r.slider.value = String(position);
      r.slider.dataset.loaded = String(loaded);
    }
    if (document.activeElement !== r.control) r.control.value = valueText.text;
    r.control.classList.toggle("alert", (flags & 4) !== 0);
    r.text.textContent = shownText.text !== valueText.text ? shownText.text : "";
    r.row.dataset.value = valueText.text;
  }
  // Colours of the meter codes: 1 and 16 red, 2 green, 3, 4 and 25 light
  // blue, 22 and 28 yellow, 23 and 35 orange, 32 light red; 34 follows the
  // level of a percentage meter (green, then orange from the first
  // threshold, red from the second).
  var PALETTE = { 1: "#e33", 16: "#e33", 2: "#4c4", 3: "#6bf", 4: "#6bf", 25: "#6bf", 22: "#ee4",
                  28: "#ee4", 23: "#f93", 35: "#f93", 32: "#f88" };
  function colourOf(code, level) {
    if (code === 34) {
      if (level > PDISPLAYONE_CPU_COLOR_RED_THRESHOLD) return "#e33";
      if (level > PDISPLAYONE_CPU_COLOR_ORANGE_THRESHOLD) return "#f93";
      return "#4c4";
    }
    return PALETTE[code] || "#4c4";
  }
  // The marks of a meter's scale from its first mark in steps over its
  // span; an inverted meter (negative span) fills from the far end.
  function drawScale(r) {
    var s = r.scale, box = r.ticks;
    if (!box || !s) return;
    box.textContent = "";
    var span = Math.abs(s.range);
    if (!span || s.step <= 0) return;
    for (var k = 0; k * s.step <= span && k < 64; k++) {
      var mark = document.createElement("span"), value = s.start + k * s.step;
      var at = (value - s.start) / span;
      mark.textContent = String(value);
      mark.style.left = (100 * (s.range < 0 ? 1 - at : at)).toFixed(1) + "%";
      box.appendChild(mark);
    }
    box.dataset.marks = Array.prototype.map.call(box.children, function (m) { return m.textContent; }).join(",");
  }
  // A meter word is 0..16384 for empty..full, -1 for nothing to show: main,
  // second, limit, gate, median, colour. The bar shows main; the second
  // value as a thinner bar over it; the limit as the window draws it, a
  // veil hanging from the bar's far end whichever way the meter reads (a
  // gain reduction, or the MPX power's window not yet measured); the peak
  // of the last second is held as a line.
  var HOLD_MS = 1000;
  function drawBars(r, channels) {
    var box = r.control, inverted = r.scale && r.scale.range < 0, now = Date.now();
    while (box.children.length > channels.length) box.removeChild(box.lastChild);
    while (box.children.length < channels.length) {
      var bar = document.createElement("div");
      bar.className = "bar";
      ["fill", "second", "limit", "hold"].forEach(function (part) {
        var e = document.createElement("div");
        e.className = part;
        bar.appendChild(e);
      });
      box.appendChild(bar);
    }
    r.peaks = r.peaks || [];
    channels.forEach(function (v, i) {
      var level = v[0] < 0 ? 0 : v[0] / 16384, second = v[1] < 0 ? 0 : v[1] / 16384;
      var bar = box.children[i];
      // What the bar shows: the level, or on an inverted meter what it
      // lacks of full (a reduction grows from the far end).
      var amount = inverted ? 1 - level : level;
      var peak = r.peaks[i];
      if (!peak || amount >= peak.amount || now - peak.time > HOLD_MS) r.peaks[i] = peak = { amount: amount, time: now };
      var place = function (e, from, width) {
        e.style.left = (100 * (inverted ? 1 - from - width : from)).toFixed(1) + "%";
        e.style.width = (100 * width).toFixed(1) + "%";
      };
      var fill = bar.querySelector(".fill");
      place(fill, 0, amount);
      fill.style.background = colourOf(v[5] & 0xFFFF, level);
      fill.dataset.colour = String(v[5] & 0xFFFF);
      place(bar.querySelector(".second"), 0, inverted ? 1 - second : second);
      var limit = bar.querySelector(".limit"), veil = v[2] > 0 ? Math.min(v[2] / 16384, 1) : 0;
      limit.style.display = veil > 0 ? "" : "none";
      limit.style.left = (100 * (1 - veil)).toFixed(1) + "%";
      limit.style.width = (100 * veil).toFixed(1) + "%";
      place(bar.querySelector(".hold"), peak.amount, 0);
      bar.dataset.hold = peak.amount.toFixed(4);
    });
    box.dataset.level = channels.map(function (v) { return v[0]; }).join(",");
  }
  // A pop-up: its title (the record's name), its message, and for a
  // question its buttons (label and code). It shows while its record says
  // the view shows it; closing it answers with the default button, a
  // question's button with its code.
  function drawPopup(kind, id, state, w) {
    var p = popups[id];
    if (!p) {
      p = popups[id] = { box: document.createElement("div"), title: document.createElement("h3"),
                         message: document.createElement("p"), buttons: document.createElement("div") };
      p.box.className = "popup";
      p.box.dataset.id = id;
      p.box.style.display = "none";
      p.box.appendChild(p.title);
      p.box.appendChild(p.message);
      p.box.appendChild(p.buttons);
      document.getElementById("popups").appendChild(p.box);
      closeButton(p, id, kind);
    }
    popupsDrawn[id] = popupsDrawn[id] || (state & 8) !== 0;
    p.box.style.display = (state & 5) === 5 ? "" : "none";
    var at = 0;
    if (state & 8) at = kind === WIDGETTYPE.QUESTION ? 1 : 2;
    if (state & 32) {
      var title = countedText(w, at);
      p.title.textContent = title.text;
      at = title.end;
    }
    if (at >= w.length) return;
    var message = countedText(w, at);
    p.message.textContent = message.text;
    at = message.end;
    if (kind !== WIDGETTYPE.QUESTION || at + 2 > w.length) return;
    var n = int32At(w, at);
    at += 2;
    p.buttons.textContent = "";
    for (var i = 0; i < n && at < w.length; i++) {
      var label = countedText(w, at), code = int32At(w, label.end);
      at = label.end + 2;
      var b = document.createElement("button");
      b.textContent = label.text;
      b.onclick = (function (c) { return function () { widgets([hexId(id, false) + "," + c]); }; })(code);
      p.buttons.appendChild(b);
    }
  }
  function closeButton(p, id, kind) {
    if (kind === WIDGETTYPE.QUESTION) return;
    var b = document.createElement("button");
    b.textContent = "Close";
    b.className = "close";
    // A warning's answer words: "do not warn again" off, the default button.
    b.onclick = function () {
      widgets([hexId(id, false) + (kind === WIDGETTYPE.WARNING ? ",0,0" : ",0")]);
      p.box.style.display = "none";
    };
    p.box.appendChild(b);
  }
  // Links by their type: 0 a page of the client, 1 a file to upload,
  // 2 a file to download; anything else is not offered.
  function drawLink(r, url, type) {
    var box = r.control;
    if (box.dataset.url === url && box.dataset.type === String(type)) return;
    box.dataset.url = url;
    box.dataset.type = String(type);
    box.textContent = "";
    if (type === 0) {
      var a = document.createElement("a");
      a.href = "/" + url;
      a.textContent = "open";
      box.appendChild(a);
    } else if (type === 1) {
      var file = document.createElement("input");
      file.type = "file";
      file.onchange = function () {
        if (!file.files.length) return;
        var form = new FormData();
        form.append("file", file.files[0]);
        fetch("/upload" + GUI_INDEX + "/" + url, { method: "POST", body: form })
          .then(function (reply) { r.text.textContent = reply.ok ? "uploaded" : "upload refused"; },
                function () { r.text.textContent = "upload failed"; });
      };
      box.appendChild(file);
    } else if (type === 2) {
      var d = document.createElement("a");
      d.href = "/download" + GUI_INDEX + "/" + url;
      d.setAttribute("download", url.split("/").pop());
      d.textContent = "download";
      box.appendChild(d);
    } else {
      r.name.textContent += " (unavailable)";
    }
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
  // The log-in form's "Log in" and "Log out" of each of the twelve views
  // and the accounts' apply change what the view may see: once the press
  // is done the page list is asked for again and, when it changed, the
  // menu and the open page are drawn from it.
  var LOG_IN_BUTTONS = 23673, LOG_OUT_BUTTONS = 23773, APPLY_ACCOUNTS = 23165, VIEWS = 12;
  function changesRights(id) {
    var n = Number(id);
    return n === APPLY_ACCOUNTS || (n >= LOG_IN_BUTTONS && n < LOG_IN_BUTTONS + VIEWS) ||
           (n >= LOG_OUT_BUTTONS && n < LOG_OUT_BUTTONS + VIEWS);
  }
  function press(id) {
    var set = {};
    set[id] = { new_value: "1" };
    json(JSON.stringify(set), function (reply) {
      update(reply);
      if (changesRights(id)) reloadStructure();
    });
  }
  function reloadStructure() {
    var before = window.STRUCTURE_TEXT;
    loadStructure(function () {
      if (window.STRUCTURE_TEXT === before) return;
      var open = document.getElementById("page").dataset.page, pages = window.STRUCTURE.pages || [];
      var overview = buildMenu(), again = null;
      for (var i = 0; i < pages.length && !again; i++)
        if (String(pages[i].id) === open) again = pages[i];
      openPage(again || overview, null);
    });
  }
  function makeRow(id) {
    var type = T[id], row = document.createElement("div"), control, slider = null;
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
      // "/json" takes a switch's value as its title says (an inverted
      // switch stores the opposite itself): the box's state as it is.
      control.onchange = function () { setValue(id, control.checked ? 1 : 0); };
    } else if (type === WIDGETTYPE.BUTTON) {
      control = document.createElement("button");
      control.textContent = "Do";
      control.onclick = function () { press(id); };
    } else if (METERS.indexOf(type) >= 0) {
      control = document.createElement("span");
      control.className = "meter";
    } else if (type === WIDGETTYPE.ENUM) {
      control = document.createElement("select");
      control.onchange = function () {
        widgets([hexId(id, false) + "," + choiceWords(Number(control.value))]);
      };
    } else if (NUMBERS.indexOf(type) >= 0) {
      control = document.createElement("input");
      control.className = "number";
      control.size = 12;
      control.onchange = function () { typeText(id, control.value); };
      if (type === WIDGETTYPE.SLIDER) {
        slider = document.createElement("input");
        slider.type = "range";
        slider.min = "0";
        slider.step = "1";
        slider.onchange = function () {
          var r = rows[id];
          if (r && r.steps > 0) dragTo(id, Number(slider.value) / r.steps);
        };
        row.appendChild(slider);
      }
    } else if (canvasKind(type)) {
      control = document.createElement("canvas");
      control.className = type === WIDGETTYPE.SPECTRUM ? "spectrum" : "display";
      control.dataset.kind = String(type);
      control.width = CANVAS_SIZES[type][0];
      control.height = CANVAS_SIZES[type][1];
    } else if (type === W_.LISTMANAGER || type === W_.PRESETS) {
      control = document.createElement("div");
      control.className = type === W_.LISTMANAGER ? "rows" : "presets";
    } else if (type === WIDGETTYPE.LINK) {
      control = document.createElement("span");
      control.className = "link";
    } else if (type === WIDGETTYPE.SUBLEVEL) {
      control = document.createElement("a");
      control.className = "sublevel";
      control.textContent = "open";
      control.onclick = function () { openPageById(id); };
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
      control.onchange = function () { typeString(id, control.value); };
    }
    // The preset browser: its list, then the form that saves a new one.
    var presetList = null;
    if (type === W_.PRESETS) {
      presetList = document.createElement("div");
      presetList.className = "entries";
      control.appendChild(presetList);
    }
    row.appendChild(control);
    if (type === WIDGETTYPE.DEC || type === WIDGETTYPE.HEX || type === WIDGETTYPE.SLIDER) {
      [-1, 1].forEach(function (count) {
        var b = document.createElement("button");
        b.className = "step";
        b.dataset.step = String(count);
        b.textContent = count < 0 ? "\u2212" : "+";
        b.onclick = function () { stepBy(id, count); };
        row.appendChild(b);
      });
    }
    var ticks = null;
    if (METERS.indexOf(type) >= 0) {
      // The scale under the bars.
      ticks = document.createElement("span");
      ticks.className = "ticks";
      var meter = document.createElement("span");
      meter.className = "scaled";
      row.replaceChild(meter, control);
      meter.appendChild(control);
      meter.appendChild(ticks);
    }
    var shownText = document.createElement("span");
    row.appendChild(shownText);
    // The help box opens with the item's help text.
    var help = document.createElement("button");
    help.className = "help";
    help.textContent = "?";
    help.style.display = "none";
    help.onclick = function () { widgets([(((Number(id) | HELP_REQUEST) >>> 0).toString(16).toUpperCase())]); };
    row.appendChild(help);
    rows[id] = { row: row, name: name, control: control, text: shownText, slider: slider, help: help,
                 ticks: ticks, list: presetList };
    if (presetList) control.appendChild(presetForm(id, rows[id]));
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
      // Meters, switches, choices, numbers, links and sub-levels are drawn
      // from their widget records.
      if (r.control.type === "checkbox" || r.control.tagName === "SPAN" ||
          r.control.tagName === "SELECT" || r.control.tagName === "A" ||
          r.control.tagName === "DIV" || r.control.classList.contains("number"))
        return;
      // A scope's level rides along with its window.
      if (r.control.tagName === "CANVAS") {
        r.text.textContent = (v.value_text || "") +
          (v.type === "wave" && v.value_db !== undefined ? " " + Number(v.value_db).toFixed(1) + " dB" : "");
        return;
      }
      if (r.control.tagName === "INPUT" && r.control.type !== "password" &&
          document.activeElement !== r.control)
        r.control.value = v.value !== undefined ? v.value : (v.value_text || "");
      r.text.textContent = v.value_text || "";
    });
  }
  // The pages that follow a page one level deeper, up to the next page of
  // its own level or above, are its sub-levels.
  function subLevels(page) {
    var pages = window.STRUCTURE.pages || [], i = pages.indexOf(page), out = [];
    if (i < 0) return out;
    for (var k = i + 1; k < pages.length && pages[k].level > page.level; k++)
      if (pages[k].level === page.level + 1) out.push(pages[k]);
    return out;
  }
  function openPageById(id) {
    var pages = window.STRUCTURE.pages || [];
    for (var i = 0; i < pages.length; i++)
      if (String(pages[i].id) === String(id)) return openPage(pages[i], null);
  }
  function openPage(page, link) {
    document.querySelectorAll("nav a").forEach(function (a) {
      a.classList.toggle("current", a === link || a.dataset.id === String(page.id));
    });
    document.getElementById("page-title").textContent = page.label || page.name;
    var box = document.getElementById("page");
    box.textContent = "";
    box.dataset.drawn = "0";
    box.dataset.page = String(page.id);
    rows = {};
    shown = [];
    heads = {};
    looked.forEach(function (id) { rows[id] = lookedRows[id]; shown.push(id); });
    page.groups.forEach(function (g) {
      // A group with a header of its own shows while the view shows the
      // header (a stage's group on the overview while the stage is on, as
      // in the window), whatever its rows' records say.
      var into = box;
      if (g.head !== undefined) {
        into = document.createElement("div");
        into.className = "group";
        into.dataset.head = String(g.head);
        into.style.display = "none";  // until the header's record says it shows
        box.appendChild(into);
        heads[String(g.head)] = into;
      }
      if (g.name) {
        var h = document.createElement("h4");
        h.textContent = g.name;
        into.appendChild(h);
      }
      g.items.forEach(function (id) {
        if (T[id] === undefined || T[id] === WIDGETTYPE.UNKNOWN) return;
        into.appendChild(makeRow(id));
        shown.push(String(id));
      });
    });
    // Links to the sub-levels, shown while the view shows their pages.
    var children = subLevels(page);
    if (children.length) {
      var h = document.createElement("h4");
      h.textContent = "More";
      box.appendChild(h);
      children.forEach(function (child) {
        var row = makeRow(String(child.id));
        rows[child.id].name.textContent = child.name;
        rows[child.id].control.textContent = "open";
        box.appendChild(row);
        shown.push(String(child.id));
      });
    }
    json(idList(shown.filter(function (id) { return T[id] !== WIDGETTYPE.SUBLEVEL; })), update);
    fullNext = true;
    poll();
  }
  // The menu: the pages of the first three levels, once each. A page named
  // as the page it belongs to is that page's continuation (reached from
  // it); a name several pages share is shown with its page's name.
  function menuPages() {
    var pages = window.STRUCTURE.pages || [], listed = [], parents = [], count = {};
    pages.forEach(function (page, i) {
      var parent = null;
      for (var k = i - 1; k >= 0 && !parent; k--)
        if (pages[k].level < page.level) parent = pages[k];
      if (page.level > 2 || (parent && parent.name === page.name)) return;
      listed.push(page);
      parents.push(parent);
      count[page.name] = (count[page.name] || 0) + 1;
    });
    listed.forEach(function (page, i) {
      page.label = count[page.name] > 1 && parents[i] ? parents[i].name + " - " + page.name : page.name;
    });
    return listed;
  }
  // The processing overview the client opens on: the level and
  // gain-reduction meters of the main window's meter bar, under their
  // stages' names, each stage's readout followed by the gain bars the
  // window draws on it.
  function overviewPage() {
    // The input and output level meters first, then each stage's meters;
    // a meter the bar shows twice is listed once.
    var levels = { id: 0, name: "Levels", items: [] }, groups = [levels], used = {};
    (window.STRUCTURE.meterGroups || []).forEach(function (g) {
      var meters = g.items.filter(function (id) {
        var fresh = METERS.indexOf(T[id]) >= 0 && !used[id];
        used[id] = true;
        return fresh;
      });
      var bars = g.bars || [];
      var both = meters.filter(function (id) {
        return T[id] === WIDGETTYPE.DISPLAYTWO && bars.indexOf(id) < 0;
      });
      levels.items = levels.items.concat(both);
      meters = meters.filter(function (id) { return both.indexOf(id) < 0; });
      if (meters.length) groups.push({ id: g.id, name: g.name, items: meters, head: g.id });
    });
    return { id: "overview", name: "Processing overview", level: 0, groups: groups };
  }
  // The menu from the page list; returns the overview page it starts with.
  function buildMenu() {
    var nav = document.getElementById("pages");
    var overview = overviewPage();
    nav.textContent = "";
    [overview].concat(menuPages()).forEach(function (page) {
      var a = document.createElement("a");
      a.textContent = page.label || page.name;
      a.className = "level" + page.level;
      a.dataset.id = String(page.id);
      a.onclick = function () { openPage(page, a); };
      nav.appendChild(a);
    });
    return overview;
  }
  window.addEventListener("load", function () {
    var overview = buildMenu();
    connect();
    openPage(overview, document.getElementById("pages").firstChild);
    setInterval(poll, 250);
    // The global bypass is shown above every page, whichever is open.
    setInterval(function () {
      json('{"' + BYPASS + '":{}}', function (reply) {
        var item = reply[BYPASS];
        if (item) document.getElementById("bypass").hidden = String(item.value) !== "1";
      });
    }, 1000);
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
