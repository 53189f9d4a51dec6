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
