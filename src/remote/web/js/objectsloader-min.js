// Loads the server's constants (session, widget types, the widget type of
// every id) as a script of the page, a reloaded page keeping its session,
// and then the page structure: at once, or in the background with `done`
// called when it is in (after a log-in or a log-out).
(function () {
  var known = sessionStorage.getItem("quillonSession");
  document.write('<script src="/objects.js' + (known ? "?" + encodeURIComponent(known) : "") +
                 '"><\/script>');
  // The structure document nests pages and holds their groups as menus of
  // sections. The page code walks one list of pages, each with its level
  // and groups of item ids (group 0: the items before the page's first
  // group): the navigator's pages in document order, sub-pages after their
  // page, then the pages outside the navigator (the menu page). The meter
  // page's meter-bar menus are the groups the overview shows.
  function readStructure(doc) {
    var pages = [];
    // bars: where a "scaled" group gives only its first widget, collected
    // in bars too (the meter bar's stage rows: each stage bar drawn on the
    // row's readout, which the row holds on its own before its bars; the
    // overview lists the readout, then its bars).
    function ids(entries, out, bars) {
      (Array.isArray(entries) ? entries : []).forEach(function (e) {
        if (!e || typeof e !== "object") return;
        // A widget of id -1 only holds a list row's column open.
        if (Array.isArray(e.widget)) { if (e.widget[0] !== -1) out.push(e.widget[0]); }
        else if (bars && e.group === "scaled") {
          var bar = Array.isArray(e.widgets) && e.widgets[0] && e.widgets[0].widget;
          if (Array.isArray(bar) && bar[0] !== -1) { out.push(bar[0]); bars.push(bar[0]); }
        }
        else if (typeof e.group === "string") ids(e.widgets, out, bars);
      });
      return out;
    }
    function menuIds(menu) {
      if (menu.menuWidgets !== undefined) return ids(menu.menuWidgets, []);
      var out = [];
      (Array.isArray(menu.menuColumns) ? menu.menuColumns : []).forEach(function (c) {
        if (c && typeof c === "object") ids(c.menuWidgets, out);
      });
      return out;
    }
    function walk(page) {
      var entry = { id: page.page[0], level: page.level || 0, name: page.name || "", groups: [] };
      pages.push(entry);
      (Array.isArray(page.pageContents) ? page.pageContents : []).forEach(function (element) {
        if (!element || typeof element !== "object") return;
        if (element.section === undefined) {
          if (Array.isArray(element.page)) walk(element);
          return;
        }
        (element.sectionContents || []).forEach(function (item) {
          if (!item || typeof item !== "object") return;
          if (Array.isArray(item.menu)) {
            var own = item.menu[0] === entry.id;
            entry.groups.push({ id: own ? 0 : item.menu[0], name: own ? "" : item.name || "",
                                items: menuIds(item) });
          } else if (Array.isArray(item.listGroup)) {
            // The list manager's own row, then its rows' items.
            var rows = [item.listGroup[0]];
            (item.listGroupWidgets || []).forEach(function (r) { if (r) ids(r.widgets, rows); });
            entry.groups.push({ id: item.listGroup[0], name: "", items: rows });
          }
        });
      });
    }
    (doc.pages || []).concat(doc.menuPages || []).forEach(function (page) {
      if (page && Array.isArray(page.page)) walk(page);
    });
    var meterGroups = [];
    ((doc.meterPage && doc.meterPage.meterBars) || []).forEach(function (bar) {
      (bar.meterBarMenus || []).forEach(function (menu) {
        if (!menu || !Array.isArray(menu.menu)) return;
        var bars = [];
        meterGroups.push({ id: menu.menu[0], name: menu.name || "",
                           items: menu.menuWidgets !== undefined ? ids(menu.menuWidgets, [], bars)
                                                                 : menuIds(menu),
                           bars: bars });
      });
    });
    return { pages: pages, meterGroups: meterGroups, passwords: doc.passwords || {} };
  }
  window.loadStructure = function (done) {
    if (typeof GUI_INDEX === "string") sessionStorage.setItem("quillonSession", GUI_INDEX);
    var a = new XMLHttpRequest();
    var take = function () {
      window.STRUCTURE_TEXT = a.status === 200 ? a.responseText : "";
      var doc = null;
      try { doc = a.status === 200 ? JSON.parse(a.responseText) : null; } catch (err) {}
      window.STRUCTURE = doc && typeof doc === "object" ? readStructure(doc) : { pages: [], meterGroups: [] };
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
