// Loads the server's constants (session, widget types, the widget type of
// every id) as a script of the page, a reloaded page keeping its session,
// and then the page structure: at once, or in the background with `done`
// called when it is in (after a log-in or a log-out).
(function () {
  var known = sessionStorage.getItem("quillonSession");
  document.write('<script src="/objects.js' + (known ? "?" + encodeURIComponent(known) : "") +
                 '"><\/script>');
  // The structure document nests pages and holds their groups as menus of
  // sections; the page code walks one list of pages in order, each with its
  // level and groups of item ids (id 0: the items before the first group).
  function flatten(document) {
    var pages = [];
    function ids(widgets) {
      return (widgets || []).filter(function (w) { return w && w.widget; })
        .map(function (w) { return w.widget[0]; });
    }
    function walk(page) {
      var entry = { id: page.page[0], level: page.level || 0, name: page.name || "", groups: [] };
      pages.push(entry);
      (page.pageContents || []).forEach(function (element) {
        if (element.page) return walk(element);
        (element.sectionContents || []).forEach(function (item) {
          if (item.listGroup) {
            var rows = [];
            (item.listGroupWidgets || []).forEach(function (r) { rows = rows.concat(ids(r.widgets)); });
            entry.groups.push({ id: item.listGroup[0], name: item.name || "", items: rows });
          } else if (item.menu) {
            var own = item.menu[0] === entry.id;
            entry.groups.push({ id: own ? 0 : item.menu[0], name: own ? "" : item.name || "",
                                items: ids(item.menuWidgets) });
          }
        });
      });
    }
    (document.pages || []).forEach(walk);
    return { pages: pages, passwords: document.passwords || {} };
  }
  window.loadStructure = function (done) {
    if (typeof GUI_INDEX === "string") sessionStorage.setItem("quillonSession", GUI_INDEX);
    var a = new XMLHttpRequest();
    var take = function () {
      window.STRUCTURE_TEXT = a.status === 200 ? a.responseText : "";
      window.STRUCTURE = a.status === 200 ? flatten(JSON.parse(a.responseText)) : { pages: [] };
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
