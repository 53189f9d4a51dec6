// Loads the server's constants (session, widget types) before the page runs.
(function () {
  var s = new XMLHttpRequest();
  var known = sessionStorage.getItem("quillonSession");
  s.open("GET", "/objects.js" + (known ? "?" + known : ""), false);
  s.send();
  if (s.status === 200) {
    (0, eval)(s.responseText);
    sessionStorage.setItem("quillonSession", GUI_INDEX);
  }
})();
