// Loads the server's constants (session, widget types, the widget type of
// every id) as a script of the page, a reloaded page keeping its session,
// and then the page structure.
(function () {
  var known = sessionStorage.getItem("quillonSession");
  document.write('<script src="/objects.js' + (known ? "?" + encodeURIComponent(known) : "") +
                 '"><\/script>');
  window.loadStructure = function () {
    if (typeof GUI_INDEX === "string") sessionStorage.setItem("quillonSession", GUI_INDEX);
    var a = new XMLHttpRequest();
    a.open("GET", "/" + (typeof STRUCTURE_FILE === "string" ? STRUCTURE_FILE : "SA.json"), false);
    a.send();
    window.STRUCTURE = a.status === 200 ? JSON.parse(a.responseText) : { pages: [] };
  };
})();
