// Loads the server's constants (session, widget types, the widget type of
// every id) as a script of the page, a reloaded page keeping its session,
// and then the page structure: at once, or in the background with `done`
// called when it is in (after a log-in or a log-out).
(function () {
  var known = sessionStorage.getItem("quillonSession");
  document.write('<script src="/objects.js' + (known ? "?" + encodeURIComponent(known) : "") +
                 '"><\/script>');
  window.loadStructure = function (done) {
    if (typeof GUI_INDEX === "string") sessionStorage.setItem("quillonSession", GUI_INDEX);
    var a = new XMLHttpRequest();
    var take = function () {
      window.STRUCTURE_TEXT = a.status === 200 ? a.responseText : "";
      window.STRUCTURE = a.status === 200 ? JSON.parse(a.responseText) : { pages: [] };
      if (done) done();
    };
    a.open("GET", "/" + (typeof STRUCTURE_FILE === "string" ? STRUCTURE_FILE : "SA.json"), !!done);
    if (done) {
      a.onload = take;
      a.onerror = function () {};
    }
    a.send();
    if (!done) take();
  };
})();
