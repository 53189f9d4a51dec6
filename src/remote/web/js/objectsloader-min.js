// Loads the server's constants (session, widget types, the widget type of
// every id) and the page structure before the page runs.
(function () {
  var known = sessionStorage.getItem("quillonSession");
  var s = new XMLHttpRequest();
  s.open("GET", "/objects.js" + (known ? "?" + known : ""), false);
  s.send();
  if (s.status === 200) {
    (0, eval)(s.responseText);
    sessionStorage.setItem("quillonSession", GUI_INDEX);
  }
  var a = new XMLHttpRequest();
  a.open("GET", "/" + (typeof STRUCTURE_FILE === "string" ? STRUCTURE_FILE : "SA.json"), false);
  a.send();
  window.STRUCTURE = a.status === 200 ? JSON.parse(a.responseText) : { pages: [] };
})();
