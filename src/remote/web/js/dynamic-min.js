// One WebSocket per page: each message is a request path ("/json..."), each
// reply one frame. Shown items are read again twice a second, meters too.
(function () {
  loadStructure();
  var socket = null, waiting = [], shown = [], rows = {};
  var BOOLS = [WIDGETTYPE.BOOL_CHECK, WIDGETTYPE.BOOL_SWITCH, WIDGETTYPE.BOOL_STATUS];
  var METERS = [WIDGETTYPE.DISPLAYONE, WIDGETTYPE.DISPLAYTWO, WIDGETTYPE.DISPLAYDBS];
  function setStatus(text) { document.getElementById("status").textContent = text; }
  function connect() {
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/websocket");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () { setStatus("connected"); };
    socket.onclose = function () {
      setStatus("disconnected");
      waiting = [];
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
      if (typeof v !== "object") { r.row.style.display = "none"; return; }
      r.row.style.display = "";
      r.name.textContent = v.text || id;
      r.row.classList.toggle("inactive", v.active === "0");
      if (r.control.type === "checkbox") r.control.checked = v.value === "1";
      else if (r.control.tagName === "SPAN") r.control.textContent = v.value_text || v.value || "";
      else if (r.control.tagName === "INPUT" && document.activeElement !== r.control)
        r.control.value = v.value !== undefined ? v.value : (v.value_text || "");
      if (r.control.tagName !== "SPAN") r.text.textContent = v.value_text || "";
    });
  }
  function openPage(page, link) {
    document.querySelectorAll("nav a").forEach(function (a) { a.classList.remove("current"); });
    link.classList.add("current");
    document.getElementById("page-title").textContent = page.name;
    var box = document.getElementById("page");
    box.textContent = "";
    rows = {};
    shown = [];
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
    refresh();
  }
  function refresh() { if (shown.length) json(idList(shown), update); }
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
    setInterval(refresh, 500);
    document.getElementById("lookup").onsubmit = function (e) {
      e.preventDefault();
      var ids = document.getElementById("ids").value.split(/[ ,;]+/).filter(Boolean);
      var box = document.getElementById("items");
      box.textContent = "";
      ids.forEach(function (id) { box.appendChild(makeRow(id)); });
      json(idList(ids), update);
      return false;
    };
  });
})();
