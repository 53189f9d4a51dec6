// One WebSocket per page: each message is a request path ("/json..."), each
// reply one frame.
(function () {
  var socket = null, waiting = [];
  function connect() {
    socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/websocket");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () { document.getElementById("status").textContent = "connected"; };
    socket.onclose = function () {
      document.getElementById("status").textContent = "disconnected";
      setTimeout(connect, 2000);
    };
    socket.onmessage = function (e) {
      var done = waiting.shift();
      if (done) done(e.data);
    };
  }
  function request(path, done) { waiting.push(done); socket.send(path); }
  function json(text, done) {
    request("/json" + GUI_INDEX + "/" + encodeURIComponent(text), function (data) {
      if (typeof data === "string") done(JSON.parse(data));
    });
  }
  function show(reply) {
    var box = document.getElementById("items");
    box.textContent = "";
    Object.keys(reply).forEach(function (id) {
      var v = reply[id], row = document.createElement("div");
      row.className = "item";
      var name = document.createElement("span");
      name.className = "name";
      name.textContent = id + " " + (v.text || "") + (typeof v === "string" ? " " + v : "");
      row.appendChild(name);
      if (typeof v === "object") {
        if (v.active === "0") row.classList.add("inactive");
        var input = document.createElement("input");
        input.value = v.value !== undefined ? v.value : v.value_text;
        input.onchange = function () {
          var set = {};
          set[id] = { new_value: input.value };
          json(JSON.stringify(set), show);
        };
        row.appendChild(input);
        var shown = document.createElement("span");
        shown.textContent = v.value_text || "";
        row.appendChild(shown);
      }
      box.appendChild(row);
    });
  }
  window.addEventListener("load", function () {
    connect();
    document.getElementById("lookup").onsubmit = function (e) {
      e.preventDefault();
      var ids = document.getElementById("ids").value.split(/[ ,;]+/).filter(Boolean);
      json("{" + ids.map(function (i) { return JSON.stringify(i); }).join(",") + "}", show);
      return false;
    };
  });
})();
