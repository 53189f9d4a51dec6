// The built-in client in chromium against the running program: it loads
// without console errors, opens a settings page, a switch, a choice list, a
// slider and a number field changed on the page are seen through "/json"
// (a number the program refuses gives the field the held value back, a
// text it cuts to its length limit the text held), the
// CPU meter moves with the processing's load without a reload and shows
// its scale and held peak, a sub-level opens from its page, a spectrum is
// drawn, the help box pops up and closes, a scope, the azimuth, an equaliser
// curve, a list manager and the preset browser are drawn from their records,
// and with user management on the page logs in with the password it hashes
// itself, its menu following the log-in, a reload and the log-out.
// An input meter moves while FFmpeg plays a tone into the main input. The
// client opens on the processing overview, whose input and output meters
// move with the tone, and its menu names each page once. With the FM
// transmitter's RDS encoder on, the RDS monitoring page counts the groups
// sent (about 11.4 a second: 104 bits at 1,187.5 bit/s), and its "RESET
// COUNTERS" pressed on the page starts them from zero. Every page the
// registration gives is built with the same items, and the overview with
// the meters of the main window's meter panel, each stage readout followed
// by the gain bars the window draws on it.
// Usage: node browser_test.mjs URL CHROMIUM SHOT TONE.wav|"" REGISTERED_PAGES.json
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { chromium } from "playwright-core";

const [url, executablePath, shot, tone, pagesFile] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
const page = await browser.newPage();
const sent = [];
page.on("websocket", (ws) => ws.on("framesent", (f) => sent.push(String(f.payload))));
const errors = [];
page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
page.on("pageerror", (e) => errors.push(String(e)));
let failed = 0;
const check = (ok, what) => { console.log((ok ? "ok   " : "FAIL ") + what); if (!ok) failed++; };
const ask = async (ids, session = "-1") =>
  // A script of the test, not a page: it says so to change settings.
  (await fetch(url + "/json" + session + "/" + encodeURIComponent(ids),
               { headers: { "X-Requested-With": "browser-test" } })).json();
const pageLink = async (name) => {
  for (const a of await page.$$("nav a")) if ((await a.textContent()) === name) return a;
  return null;
};
const visibleOf = async (selector) => {
  for (const e of await page.$$(selector)) if (await e.isVisible()) return e;
  return null;
};

await page.goto(url + "/", { waitUntil: "load" });
await page.waitForFunction(() => document.getElementById("status").textContent === "connected",
                           null, { timeout: 20000 });
check(true, "page loaded and its WebSocket connected");
// It opens on the processing overview: the main window's level and
// gain-reduction meters, drawn from their records.
check(await page.textContent("#page-title") === "Processing overview", "opens on the processing overview");
for (const [id, what] of [[20300, "input"], [20319, "output"]]) {
  const meter = await page.waitForSelector('#page .item[data-id="' + id + '"] .meter[data-level]',
                                           { timeout: 20000 }).catch(() => null);
  check(meter !== null, "overview: " + what + " level meter drawn");
}
// The global bypass switched on elsewhere (the window, another browser):
// the red band above the page says so, and goes when it is switched off.
for (const [value, shown] of [["1", true], ["0", false]]) {
  await ask('{"237":{"new_value":"' + value + '"}}');
  const band = await page.waitForSelector("#bypass", { state: shown ? "visible" : "hidden", timeout: 20000 })
    .then(() => true).catch(() => false);
  check(band, "the bypass band " + (shown ? "shows while Bypass is on" : "goes with Bypass off"));
}
const reductions = await page.$$eval("#page .item", (rows) => rows.filter((r) =>
  T[r.dataset.id] === WIDGETTYPE.DISPLAYDBS && r.style.display !== "none").length);
check(reductions >= 1, "overview: gain-reduction meters shown: " + reductions);
{
  // The overview's stage groups follow their headers as the window's meter
  // strip does: the stages the factory sound leaves off (Auto EQ, the bass
  // EQ, multiband compressor 1 and the old wideband compressor, whose WB
  // row the window's overview test finds hidden) show neither their names
  // nor their readouts and bars, the AGC (on) does; Auto EQ switched on
  // through "/json" appears, off again it goes.
  const AGC = 23435, AUTO_EQ = 23434;
  const OFF_GROUPS = [[23434, "Auto EQ"], [23437, "BEQ"], [20359, "MB1"], [20352, "WB"]];
  const AUTO_EQ_ON = 4753;
  // Whether the group's name shows on the page, and how many of its
  // readouts and bars do; null for a group the meter strip lacks.
  const groupState = (head) => page.evaluate((h) => {
    const g = window.STRUCTURE.meterGroups.find((m) => m.id === h);
    if (!g) return null;
    const seen = (e) => e !== null && e.offsetParent !== null;
    return { named: [...document.querySelectorAll("#page h4")].some((e) => e.textContent === g.name && seen(e)),
             rows: g.items.filter((id) => seen(document.querySelector('#page .item[data-id="' + id + '"]'))).length };
  }, head);
  const settle = async (head, named) => {
    let state = null;
    for (let tries = 0; tries < 80; ++tries) {
      state = await groupState(head);
      if (state && state.named === named && (state.rows > 0) === named) return state;
      await page.waitForTimeout(250);
    }
    return state;
  };
  const agc = await settle(AGC, true);
  check(agc && agc.named && agc.rows > 0, "overview: the AGC's group shows (on): " + JSON.stringify(agc));
  for (const [head, name] of OFF_GROUPS) {
    const state = await groupState(head);
    check(state && !state.named && state.rows === 0,
          "overview: the " + name + " group is absent while its stage is off: " + JSON.stringify(state));
  }
  await ask(JSON.stringify({ [AUTO_EQ_ON]: { new_value: "1" } }));
  const on = await settle(AUTO_EQ, true);
  check(on && on.named && on.rows > 0,
        "overview: the Auto EQ group appears once it is switched on: " + JSON.stringify(on));
  await ask(JSON.stringify({ [AUTO_EQ_ON]: { new_value: "0" } }));
  const off = await settle(AUTO_EQ, false);
  check(off && !off.named && off.rows === 0,
        "overview: the Auto EQ group goes again once it is off: " + JSON.stringify(off));
  // The output's MPX power: a group of its own named "MPX power" with its
  // dBr numbers and its bar, only while FM is on.
  const MPX_POWER = 20658, FM_ON = 109;
  const fmBefore = (await ask('{"' + FM_ON + '"}'))[FM_ON].value;
  const mpxName = await page.evaluate((h) =>
    (window.STRUCTURE.meterGroups.find((m) => m.id === h) || {}).name, MPX_POWER);
  check(mpxName === "MPX power", "overview: the MPX power group is named \"MPX power\": " + mpxName);
  for (const [fm, shown] of [["0", false], ["1", true], ["0", false]]) {
    await ask(JSON.stringify({ [FM_ON]: { new_value: fm } }));
    const state = await settle(MPX_POWER, shown);
    check(state && state.named === shown && state.rows === (shown ? 2 : 0),
          "overview: with FM " + (shown ? "on" : "off") + " the MPX power group " +
          (shown ? "shows with its numbers and bar: " : "is absent: ") + JSON.stringify(state));
    if (!shown) continue;
    // Its limit is how much of the long-term window is still unmeasured:
    // the whole bar while empty, a quarter (from +6 dBr up) once full,
    // hanging from the far end as the window draws it.
    let veil = null;
    for (let tries = 0; tries < 80 && !(veil && veil.shown); ++tries) {
      veil = await page.evaluate((id) => {
        const bar = document.querySelector('#page .item[data-id="' + id + '"] .bar');
        const l = bar && bar.querySelector(".limit");
        if (!l || l.offsetParent === null) return { shown: false };
        const b = bar.getBoundingClientRect(), r = l.getBoundingClientRect();
        return { shown: true, from: (r.left - b.left) / b.width, to: (r.right - b.left) / b.width };
      }, 20631);
      if (!veil.shown) await page.waitForTimeout(250);
    }
    check(veil && veil.shown && Math.abs(veil.to - 1) < 0.01 && veil.from <= 0.76,
          "overview: the MPX power's limit hangs from the bar's far end over at least a quarter: " +
          JSON.stringify(veil));
  }
  await ask(JSON.stringify({ [FM_ON]: { new_value: fmBefore } }));
}
// The menu names every page once: a name several pages share is shown with
// its page's name.
const menu = await page.$$eval("nav a", (a) => a.map((x) => x.textContent));
const twice = menu.filter((name, i) => menu.indexOf(name) !== i);
check(twice.length === 0, "each menu entry names one page" + (twice.length ? ": " + twice : ""));
check(menu.includes("Configuration - Password protection") && menu.includes("Repair - Noise gate"),
      "a shared page name is shown with its page's name");
{
  // The pages as the registration gives them: each page level in order with
  // its depth, name and the items after it. The client lists them all, in
  // that order, with the same items; quick adjust, a group the navigator
  // shows as a page of its own, leads them and takes from its page the
  // groups after it in its rights category.
  const registered = JSON.parse(readFileSync(pagesFile, "utf8"));
  const QUICK_ADJUST = 23044;
  const expected = [];
  let quick = null;
  for (const p of registered.pages) {
    const at = p.groups.findIndex((g) => g.id === QUICK_ADJUST);
    let end = at + 1;
    while (at >= 0 && end < p.groups.length && p.groups[end].category === p.groups[at].category) end++;
    const moved = at >= 0 ? p.groups.slice(at, end) : [];
    const groups = at >= 0 ? p.groups.slice(0, at).concat(p.groups.slice(end)) : p.groups;
    if (at >= 0) quick = { id: QUICK_ADJUST, level: 0, name: moved[0].name, items: moved.flatMap((g) => g.items) };
    expected.push({ id: p.id, level: p.level, name: p.name, items: groups.flatMap((g) => g.items) });
  }
  check(quick !== null, "quick adjust is a registered group");
  if (quick) expected.unshift(quick);
  const listed = await page.evaluate(() => window.STRUCTURE.pages.map((p) =>
    ({ id: p.id, level: p.level, name: p.name, items: p.groups.flatMap((g) => g.items) })));
  let firstDifference = -1;
  for (let i = 0; i < Math.max(expected.length, listed.length) && firstDifference < 0; ++i)
    if (JSON.stringify(expected[i]) !== JSON.stringify(listed[i])) firstDifference = i;
  check(firstDifference < 0 && expected.length > 100,
        "the client lists the " + expected.length + " registered pages in order with their items" +
        (firstDifference < 0 ? "" : ": they differ at " + firstDifference + ": " +
         JSON.stringify(expected[firstDifference]).slice(0, 300) + " / " +
         JSON.stringify(listed[firstDifference]).slice(0, 300)));
  // Each page of the menu, as drawn: the items the client has a control
  // for, then the links to its sub-levels.
  const types = await page.evaluate((ids) => {
    const t = {};
    ids.forEach((id) => { t[id] = T[id] === undefined ? WIDGETTYPE.UNKNOWN : T[id]; });
    return { t, unknown: WIDGETTYPE.UNKNOWN, meters: [WIDGETTYPE.DISPLAYONE, WIDGETTYPE.DISPLAYTWO,
             WIDGETTYPE.DISPLAYDBS], two: WIDGETTYPE.DISPLAYTWO };
  }, [...new Set(registered.pages.flatMap((p) => p.groups.flatMap((g) => g.items)))]);
  const rowsOf = (i) => {
    const rows = expected[i].items.filter((id) => types.t[id] !== types.unknown);
    for (let k = i + 1; k < expected.length && expected[k].level > expected[i].level; k++)
      if (expected[k].level === expected[i].level + 1) rows.push(expected[k].id);
    return rows;
  };
  // The overview: the meter panel's level meters, then each stage's other
  // meters under its group, each readout followed by the gain bars the
  // window's meter bar draws on it (its "scaled" groups in the structure
  // the window reads); a meter shown twice is listed once.
  const structure = JSON.parse(await page.evaluate(() => window.STRUCTURE_TEXT));
  const barsOf = {}, bars = new Set(), inBar = new Set();
  for (const menu of structure.meterPage.meterBars[0].meterBarMenus)
    for (const e of menu.menuWidgets || [])
      if (e.widget) inBar.add(e.widget[0]);
      else if (e.group === "scaled") {
        const [bar, readout] = e.widgets.map((w) => w.widget[0]);
        (barsOf[readout] = barsOf[readout] || []).push(bar);
        bars.add(bar);
      }
  const panel = registered.pages.find((p) => p.id === registered.meterPanel);
  const levels = [], stages = [], used = {};
  for (const g of panel ? panel.groups : []) {
    // A readout the window's meter bar leaves out (one with no scale to
    // draw) is left out here too; every level meter and bar stays.
    const meters = g.items.flatMap((id) => [id].concat(barsOf[id] || [])).filter((id) => {
      const fresh = types.meters.includes(types.t[id]) && !used[id] &&
                    (types.t[id] === types.two || bars.has(id) || inBar.has(id));
      used[id] = true;
      return fresh;
    });
    levels.push(...meters.filter((id) => types.t[id] === types.two && !bars.has(id)));
    stages.push(...meters.filter((id) => types.t[id] !== types.two || bars.has(id)));
  }
  const drawn = await page.evaluate(() => [...document.querySelectorAll("nav a")].map((a) => {
    a.click();
    return { id: a.dataset.id, rows: [...document.querySelectorAll("#page .item")].map((r) => Number(r.dataset.id)) };
  }));
  const wrong = [];
  for (const d of drawn) {
    const i = expected.findIndex((p) => String(p.id) === d.id);
    const want = d.id === "overview" ? levels.concat(stages) : i >= 0 ? rowsOf(i) : null;
    if (want === null || JSON.stringify(want) !== JSON.stringify(d.rows)) wrong.push(d.id);
  }
  check(drawn.length > 10 && wrong.length === 0,
        "each of the " + drawn.length + " menu pages is drawn with its registered items" +
        (wrong.length ? "; not: " + wrong.slice(0, 10).join(" ") : ""));
  const stageBars = stages.filter((id) => bars.has(id));
  check(levels.includes(20300) && levels.includes(20319) && stages.length > 10 &&
        stageBars.length > 10 && stageBars.includes(20035) && stageBars.includes(21258),
        "the overview holds the meter panel's " + levels.length + " level and " + stages.length +
        " stage meters, " + stageBars.length + " of them stage bars");
  await page.evaluate(() => document.querySelector("nav a").click());
}
// The first processing page with a switch on it (not the pages that lock
// the web views out or move the server).
const links = [];
for (const a of await page.$$("nav a")) {
  const name = await a.textContent();
  if (!/password|account|web interface|configuration|sound cards/i.test(name)) links.push(a);
}
check(links.length > 10, "pages listed: " + links.length);
let box = null;
for (const link of links) {
  await link.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  box = await visibleOf("#page .item input[type=checkbox]:not([disabled])");
  if (box) break;
}
check(box !== null, "a settings page with a switch opened");
if (box) {
  const row = await box.evaluateHandle((b) => b.closest(".item"));
  const id = await row.evaluate((r) => r.dataset.id);
  await page.waitForTimeout(1200);  // the page has read its values
  const before = await box.isChecked();
  await box.click();
  // A loaded machine may take a while to pass the change on: poll, do not guess.
  const wanted = before ? "0" : "1";
  let seen = null;
  for (let tries = 0; tries < 60 && seen !== wanted; ++tries) {
    await page.waitForTimeout(250);
    const reply = await (await fetch(url + "/json-1/" + encodeURIComponent('{"' + id + '"}'))).json();
    seen = reply[id] ? reply[id].value : null;
  }
  check(seen === wanted, "switch " + id + " changed, seen in /json");
}

// The CPU meter: its bar follows the load the processing measures, read
// from the widget records four times a second.
const cpuLink = await pageLink("CPU & Latency");
check(cpuLink !== null, "CPU page listed");
if (cpuLink) {
  await cpuLink.click();
  const meter = await page.waitForSelector('#page .item[data-id="20665"] .meter[data-level]',
                                           { timeout: 20000 }).catch(() => null);
  check(meter !== null, "CPU meter drawn from its widget record");
  if (meter) {
    const levels = new Set();
    let drawn = true;
    for (let i = 0; i < 40 && levels.size < 3; ++i) {
      await page.waitForTimeout(250);
      const [level, width] = await meter.evaluate((m) =>
        [m.dataset.level, m.querySelector(".bar > div").style.width]);
      levels.add(level);
      drawn &&= Math.abs(parseFloat(width) - 100 * Number(level) / 16384) < 0.06;
    }
    check(levels.size >= 2 && [...levels].some((l) => Number(l) > 0),
          "CPU meter moves: " + [...levels].join(" "));
    check(drawn, "bar width follows the meter's level");
    // A percentage meter: marks from 0 to 100 in steps of 25; the held
    // peak never lies below the level shown.
    const marks = await page.$eval('#page .item[data-id="20665"] .ticks', (t) => t.dataset.marks);
    check(marks === "0,25,50,75,100", "CPU meter scale marks: " + marks);
    let held = true;
    for (let i = 0; i < 8; ++i) {
      await page.waitForTimeout(250);
      const [level, hold] = await meter.evaluate((m) => [Number(m.dataset.level), Number(m.querySelector(".bar").dataset.hold)]);
      held &&= hold * 16384 >= level - 1;
    }
    check(held, "the held peak is at or above the level");
  }
}

// A choice list: its options come from the widget record; the one picked
// is what "/json" reads back.
const safeLinks = [];
for (const a of await page.$$("nav a")) {
  const name = await a.textContent();
  if (!/password|account|web interface|configuration|sound cards|input|output|audio|sample|scheduler|skin|local|cpu|test/i.test(name))
    safeLinks.push(a);
}
let choice = null;
for (const link of safeLinks) {
  await link.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  for (const s of await page.$$("#page .item select")) {
    if (!(await s.isVisible()) || await s.isDisabled()) continue;
    const id = await s.evaluate((e) => e.closest(".item").dataset.id);
    if (["20371", "25002", "2607"].includes(id)) continue;  // reset menus, language
    const options = await s.$$eval("option:not([disabled])", (o) => o.map((x) => [x.value, x.textContent]));
    if (options.length >= 2) { choice = { select: s, id, options }; break; }
  }
  if (choice) break;
}
check(choice !== null, "a page with a choice list opened");
if (choice) {
  const current = await choice.select.inputValue();
  const [value, text] = choice.options.find(([v]) => v !== current);
  await choice.select.selectOption(value);
  let seen = null;
  for (let tries = 0; tries < 60 && seen !== text; ++tries) {
    await page.waitForTimeout(250);
    const reply = await ask('{"' + choice.id + '"}');
    seen = reply[choice.id] ? reply[choice.id].value_text : null;
  }
  check(seen === text, "choice " + choice.id + " set to \"" + text + "\", /json reads \"" + seen + "\"");
  await page.waitForTimeout(1000);
  check(await choice.select.inputValue() === value, "the list keeps the option after the next records");
}

// A slider: dragged to another position on the page, the setting moves
// (read back through "/json"), and the value field drawn from the records
// shows what "/json" reads.
let slider = null;
for (const link of safeLinks) {
  await link.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  await page.waitForTimeout(600);
  for (const s of await page.$$("#page .item input[type=range]:not([disabled])")) {
    if (!(await s.isVisible())) continue;
    const [id, max] = await s.evaluate((e) => [e.closest(".item").dataset.id, Number(e.max)]);
    if (max >= 4 && !(await s.evaluate((e) => e.closest(".item").classList.contains("inactive")))) {
      slider = { s, id, max };
      break;
    }
  }
  if (slider) break;
}
check(slider !== null, "a page with a slider opened");
if (slider) {
  const read = async () => (await ask('{"' + slider.id + '"}'))[slider.id];
  const before = (await read()).value;
  const position = Number(await slider.s.inputValue());
  const target = Math.round((position + slider.max / 2) % slider.max);
  await slider.s.evaluate((e, t) => { e.value = String(t); e.dispatchEvent(new Event("change")); }, target);
  let now = before;
  for (let tries = 0; tries < 60 && now === before; ++tries) {
    await page.waitForTimeout(250);
    now = (await read()).value;
  }
  check(now !== before, "slider " + slider.id + " moved the setting: " + before + " -> " + now);
  let field = null;
  for (let tries = 0; tries < 40 && field !== now; ++tries) {
    await page.waitForTimeout(250);
    field = await page.$eval('#page .item[data-id="' + slider.id + '"] input.number', (e) => e.value);
  }
  check(field === now, "the slider's value field shows " + field);
}

// A number field: its step button and a typed number set the setting.
const skin = await pageLink("Skin & sizes");
if (skin) {
  await skin.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const id = "9143";  // the most setting blocks in a row, a plain number
  const row = await page.waitForSelector('#page .item[data-id="' + id + '"] input.number:visible',
                                         { timeout: 20000 }).catch(() => null);
  check(row !== null, "number field drawn");
  if (row) {
    const read = async () => Number((await ask('{"' + id + '"}'))[id].value);
    // It starts at its highest, 6 ("Unlimited"): set inside its range first,
    // as a station has it, so the step and the typed numbers stay inside.
    await ask(JSON.stringify({ [id]: { new_value: "2" } }));
    for (let tries = 0; tries < 40 && (await row.inputValue()) !== "2"; ++tries) {
      await page.waitForTimeout(250);
    }
    const before = await read();
    const settle = async (wanted) => {
      let v = null;
      for (let tries = 0; tries < 60 && v !== wanted; ++tries) {
        await page.waitForTimeout(250);
        v = await read();
      }
      return v;
    };
    await page.click('#page .item[data-id="' + id + '"] button.step[data-step="1"]');
    check(await settle(before + 1) === before + 1, "the step button raised " + id + " by one");
    await row.fill(String(before + 3));
    await row.press("Enter");
    await row.evaluate((e) => e.blur());
    check(await settle(before + 3) === before + 3, "a typed number set " + id);
    // A number below the item's minimum of 1 is refused: the setting stays
    // and the field shows the value held again, not the refused text.
    await row.fill("0");
    await row.press("Enter");
    let shown = null;
    for (let tries = 0; tries < 40 && shown !== String(before + 3); ++tries) {
      await page.waitForTimeout(250);
      shown = await row.inputValue();
    }
    check(await read() === before + 3 && shown === String(before + 3),
          "a refused number left " + id + " as it was and its field shows " + shown);
    // A value the field held before, typed back, sets it again.
    await row.fill(String(before + 1));
    await row.evaluate((e) => e.blur());
    check(await settle(before + 1) === before + 1, "typing an earlier value back set " + id);
  }
}

// A text field: the program keeps at most the item's 32 bytes of the Long
// PS text (whole UTF-8 characters only); a longer text typed and sent with
// Return (the field keeps the focus) leaves the field showing what the
// program holds, not the text it cut.
const rdsPage = await pageLink("RDS data");
check(rdsPage !== null, "RDS data page listed");
if (rdsPage) {
  await rdsPage.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const id = "9999";  // the Long PS text, at most 32 bytes
  const field = await page.waitForSelector('#page .item[data-id="' + id + '"] input:visible',
                                           { timeout: 20000 }).catch(() => null);
  check(field !== null, "text field drawn");
  if (field) {
    const read = async () => (await ask('{"' + id + '"}'))[id].value;
    const start = await read();
    // The longest start of a text within 32 bytes of UTF-8, whole
    // characters only.
    const within = (text) => {
      let kept = "";
      for (const c of text) {
        if (Buffer.byteLength(kept + c, "utf8") > 32) break;
        kept += c;
      }
      return kept;
    };
    for (const [typed, what] of [["Quillon FM - the sound of the valley", "a text 4 bytes too long"],
                                 ["Quillon FM, the valley's sound \u00e9", "a two-byte letter past the 32nd byte"],
                                 ["Quillon FM", "a text that fits"]]) {
      const held = within(typed);
      await field.fill(typed);
      await field.press("Enter");
      let value = null, shown = null;
      for (let tries = 0; tries < 40 && !(value === held && shown === held); ++tries) {
        await page.waitForTimeout(250);
        value = await read();
        shown = await field.inputValue();
      }
      check(value === held && shown === held,
            what + ": the program holds " + JSON.stringify(value) + " and the field shows " +
            JSON.stringify(shown));
    }
    // Typed on before the reply came: the field keeps the operator's new
    // text, not the one the program cut from the first.
    const sent = "Quillon FM - the sound of the valley", typedOn = "Quillon FM Nor";
    await field.evaluate((e, [first, next]) => {
      e.focus();
      e.value = first;
      e.dispatchEvent(new Event("change"));
      e.value = next;
    }, [sent, typedOn]);
    let value = null;
    for (let tries = 0; tries < 40 && value !== within(sent); ++tries) {
      await page.waitForTimeout(250);
      value = await read();
    }
    await page.waitForTimeout(1000);
    const shown = await field.inputValue();
    check(value === within(sent) && shown === typedOn,
          "typed on before the reply: the field keeps " + JSON.stringify(shown) +
          " (the program holds " + JSON.stringify(value) + ")");
    await field.evaluate((e) => e.blur());
    await ask(JSON.stringify({ [id]: { new_value: start } }));
  }
}

// A sub-level opens from its page's links.
const autoEq = await pageLink("Auto EQ");
if (autoEq) {
  await autoEq.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const sub = await page.waitForSelector("#page .item a.sublevel:visible", { timeout: 20000 }).catch(() => null);
  check(sub !== null, "sub-level links drawn");
  if (sub) {
    const [id, name] = await sub.evaluate((a) => [a.closest(".item").dataset.id, a.closest(".item").querySelector(".name").textContent]);
    await sub.click();
    const opened = await page.waitForSelector('#page[data-page="' + id + '"]', { timeout: 20000 }).catch(() => null);
    check(opened !== null && await page.$eval("#page-title", (t) => t.textContent) === name,
          "sub-level " + name + " opened");
  }
}

// An analyser: the page asks for its canvas and draws the columns the
// records bring.
const dehummer = await pageLink("The VOXIL - Dehummer");
if (dehummer) {
  await dehummer.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const canvas = await page.waitForSelector("#page .item canvas.spectrum[data-drawn]:visible",
                                            { timeout: 20000 }).catch(() => null);
  check(canvas !== null, "a spectrum drawn from its records");
  if (canvas) {
    const size = await canvas.evaluate((c) => c.width + "x" + c.height);
    check(size === "256x96", "the spectrum has the size the page asked for: " + size);
  }
}

// The help box: asked for from an item with help, it pops up with the
// item's name and text and closes again.
const scheduler = await pageLink("Scheduler");
if (scheduler) {
  await scheduler.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const help = await page.waitForSelector("#page .item button.help:visible", { timeout: 20000 }).catch(() => null);
  check(help !== null, "a help button drawn");
  if (help) {
    const name = await help.evaluate((b) => b.closest(".item").querySelector(".name").textContent);
    await help.click();
    const box = await page.waitForSelector('#popups .popup[data-id="24461"]:visible', { timeout: 20000 }).catch(() => null);
    check(box !== null, "the help box pops up");
    if (box) {
      const [title, text] = await box.evaluate((b) => [b.querySelector("h3").textContent, b.querySelector("p").textContent]);
      check(title === name && text.length > 0, "help box: " + title + ": " + text);
      await box.$eval("button.close", (b) => b.click());
      await page.waitForTimeout(1500);
      check(!(await box.isVisible()), "the help box closes");
    }
  }
}

// Displays asked for by id, drawn from their records: a waveform scope, the
// azimuth, an equaliser curve, a list manager and the preset browser.
const lookUp = async (ids) => {
  await page.fill("#ids", ids);
  await page.click("#lookup button");
};
const datasetOf = (id, selector) =>
  page.$eval('#items .item[data-id="' + id + '"] ' + selector, (e) => Object.assign({}, e.dataset))
    .catch(() => ({}));
const settled = async (test, tries = 80) => {
  for (let i = 0; i < tries; ++i) {
    if (await test()) return true;
    await page.waitForTimeout(250);
  }
  return false;
};
// The stereo azimuth and the equaliser are shown while their stages run.
// The declipper's slow waveform is shown while the declipper runs, the
// first multiband's band display while it runs.
await ask(JSON.stringify({ 225: { new_value: "1" }, 1003: { new_value: "1" }, 351: { new_value: "1" },
                           828: { new_value: "1" } }));
await lookUp("2612,20392,20254,1004,20477,8140,21060");
{
  // A scope drawn whole at 256 x 96: scrolled by W - 3 = 253, redrawn from
  // column 0, eight words for each of the 256 columns. Silence lies on the
  // centre row: margin round(97 / 7) = 14, usable height 96 - 28 - 1 = 67,
  // centre 14 + 33 = 47.
  let wave = {};
  await settled(async () => (wave = await datasetOf("2612", "canvas")).drawn !== undefined);
  check(wave.scroll === "253" && wave.first === "0" && wave.columns === "256",
        "scope drawn whole: scroll " + wave.scroll + ", first column " + wave.first + ", " +
        wave.columns + " columns");
  const margin = Math.round(97 / 7), usable = 96 - 2 * margin - 1;
  const centre = margin + Math.floor(usable / 2);
  const rowsAt = (wave.level3 || "").split(",").map(Number);
  check(rowsAt.length === 256 && rowsAt.every((y) => y === centre),
        "silence on the scope's centre row " + centre + ": " + [...new Set(rowsAt)].join(" "));
  // The slow waveform is always drawn whole: the same scroll count.
  let slow = {};
  await settled(async () => (slow = await datasetOf("20392", "canvas")).drawn !== undefined);
  check(slow.scroll === "253" && slow.first === "0" && slow.columns === "256",
        "slow waveform drawn whole: scroll " + slow.scroll + ", " + slow.columns + " columns");
  // The first multiband's bands: one curve per band of its band count.
  const bandCount = Number((await ask('{"829"}'))["829"].value);
  let bands = {};
  await settled(async () => (bands = await datasetOf("20477", "canvas")).drawn !== undefined);
  check(bands.bands === String(bandCount) && Number(bands.curves) === Number(bands.sets) * bandCount,
        "band display: " + bands.curves + " curves for " + bandCount + " bands");
  // The azimuth: 256 points of four words each.
  let azimuth = {};
  await settled(async () => (azimuth = await datasetOf("20254", "canvas")).drawn !== undefined);
  check(azimuth.points === "256", "azimuth drawn with " + azimuth.points + " points");
  // An equaliser curve: one row per column, inside the canvas; the factory
  // curve is flat, so a single row.
  let peq = {};
  await settled(async () => (peq = await datasetOf("1004", "canvas")).rows !== undefined);
  const curve = (peq.rows || "").split(",").map(Number);
  check(curve.length === 256 && curve.every((y) => y >= 0 && y <= 95) && new Set(curve).size === 1,
        "equaliser curve: " + curve.length + " columns on row " + [...new Set(curve)].join(" "));
}
{
  // A list manager: its rows in use as "/json" counts them; "+" adds one,
  // the last row's remove button takes it away again.
  const count = async () => Number((await ask('{"8140"}'))["8140"].value);
  const shownRows = async () => Number((await datasetOf("8140", ".rows")).rows);
  const before = await count();
  check(await settled(async () => (await shownRows()) === before),
        "list manager shows its " + before + " rows");
  await page.click('#items .item[data-id="8140"] button.add');
  check(await settled(async () => (await count()) === before + 1 && (await shownRows()) === before + 1),
        "the list manager's add button adds a row");
  const removes = await page.$$('#items .item[data-id="8140"] button.remove');
  if (removes.length) await removes[removes.length - 1].click();
  check(removes.length > 0 && await settled(async () => (await count()) === before),
        "the last row's remove button takes it away");
}
{
  // The preset browser lists the store's entries by name; loading one
  // reports "loaded" (bit 0 of the record's result word).
  let presets = {};
  await settled(async () => Number((presets = await datasetOf("21060", ".presets")).entries) > 0);
  const names = await page.$$eval('#items .item[data-id="21060"] .preset span', (s) => s.map((e) => e.textContent));
  check(Number(presets.entries) === Number(presets.count) && names.every((n) => n.length > 0),
        "preset browser lists " + presets.entries + " of " + presets.count + " presets: " + names.join(", "));
  const loads = await page.$$('#items .item[data-id="21060"] .preset button.load');
  if (loads.length) await loads[loads.length - 1].click();
  check(loads.length > 0 &&
        await settled(async () => (Number((await datasetOf("21060", ".presets")).result) & 9) === 1),
        "a preset loaded from the browser reports loaded");
  // A preset saved from the browser joins the list (saved: bit 1); its
  // delete button takes it away again (deleted: bit 2).
  const stored = Number(presets.count);
  const state = () => datasetOf("21060", ".presets");
  await page.fill('#items .item[data-id="21060"] form.save input[name=name]', "Browser test");
  await page.click('#items .item[data-id="21060"] form.save button');
  check(await settled(async () => { const d = await state(); return Number(d.count) === stored + 1 && (Number(d.result) & 18) === 2; }) &&
        (await page.$$eval('#items .item[data-id="21060"] .preset span', (s) => s.map((e) => e.textContent))).includes("Browser test"),
        "a preset saved from the browser is listed");
  // Saved with one page ticked, it holds that page alone: the server reads
  // its page contents back, and its page list ticks fewer pages than the
  // save selection does.
  const ticked = (selector) => page.$$eval(selector + " .pages input", (boxes) => boxes.filter((b) => b.checked).length);
  const form = '#items .item[data-id="21060"] form.save';
  await page.click(form + " button.pick");
  const everyPage = await ticked(form);
  const firstPage = await page.$eval(form + " .pages input:not([disabled])", (b) => b.dataset.node);
  await page.$$eval(form + " .pages input", (boxes) => boxes.forEach((b) => { b.checked = false; }));
  await page.check(form + ' .pages input[data-node="' + firstPage + '"]');
  await page.fill(form + " input[name=name]", "One page");
  await page.click(form + ' button[type="submit"]');
  const onePage = '#items .item[data-id="21060"] .preset:has(span:text-is("One page"))';
  check(await settled(async () => (await page.$(onePage)) !== null), "a preset saved with one page ticked is listed");
  await page.click(onePage + " button.pick");
  const below = onePage + " + .below";
  const held = await ticked(below);
  const heldFirst = await page.$eval(below + ' .pages input[data-node="' + firstPage + '"]', (b) => b.checked).catch(() => false);
  check(everyPage > 1 && heldFirst && held < everyPage,
        "it holds the ticked page (" + held + " of " + everyPage + " pages ticked on loading it)");
  // Loading only its ticked pages reports loaded.
  await page.click(below + " button.load-selected");
  check(await settled(async () => (Number((await state()).result) & 9) === 1), "loading the ticked pages of a preset reports loaded");
  // Its information edited from the browser: the list shows the new name
  // and description.
  await page.click(onePage + " button.edit");
  await page.fill(onePage + " + .below input[name=name]", "One page, renamed");
  await page.fill(onePage + " + .below input[name=description]", "Edited in the browser");
  await page.click(onePage + ' + .below button[type="submit"]');
  const renamed = '#items .item[data-id="21060"] .preset:has(span:text-is("One page, renamed"))';
  check(await settled(async () => (await page.$(renamed)) !== null) &&
        (await page.$eval(renamed + " span", (e) => e.title)) === "Edited in the browser",
        "a user preset's name and description edited from the browser are listed");
  const renamedDelete = await page.$(renamed + " button.delete");
  if (renamedDelete) await renamedDelete.click();
  check(renamedDelete !== null && await settled(async () => (await page.$(renamed)) === null), "the edited preset is deleted again");
  const mine = await page.$('#items .item[data-id="21060"] .preset:has(span:text-is("Browser test")) button.delete');
  if (mine) await mine.click();
  check(mine !== null && await settled(async () => { const d = await state(); return Number(d.count) === stored && (Number(d.result) & 36) === 4; }),
        "its delete button takes it out of the list");
}

// Displays this set-up leaves without pictures (no FM output for the
// composite and RF spectra, no band source, no BS.412 history, no
// goniometer tap): a second page gets their records, laid out as the
// program writes them, added to each "/update" reply of its WebSocket,
// under ids of their kinds that the program does not know.
{
  const words = (...list) => list.flat();
  const int32 = (v) => [v & 0xFFFF, (v >>> 16) & 0xFFFF];
  const record = (kind, id, state, body) => [kind, ...int32(body.length), ...int32(id), state, ...body, 9999];
  const rfMask = (width, height) => {
    const rows = [];
    for (let x = 0; x <= width; ++x) {
      const u = Math.abs(x * 340 / width - 170);
      const m = u <= 74 ? 0 : u <= 107.5 ? (u - 74) * 30 / 67 : u <= 124 ? 15 + (u - 107.5) * 10 / 11
                : 30 + (Math.min(u, 152.5) - 124) * 20 / 57;
      rows.push(Math.floor(m * 0.02 * height + 0.5));
    }
    return rows;
  };
  const shown = 1 | 2 | 4;
  const fakes = [
    // Composite spectrum: 8 columns of six level words.
    record(23, 999001, shown, words(0, 8, 20, Array(8).fill([10, 12, 14, 15, 16, 17]).flat())),
    // RF: the mask of a canvas drawn whole, then peaks and holds, bin 128
    // (the centre) at row 10, the rest at the bottom.
    record(30, 999002, shown, words(0, 340, 100, rfMask(340, 100),
      Array.from({ length: 254 }, (_, i) => (i + 1 === 128 ? 10 : 99)), Array(254).fill(99))),
    // BS.412: 5 entries of eight curve rows.
    record(6, 999003, shown, words(int32(5), 0, 0, 50, 90, Array(5 * 8).fill(45))),
    // Bands: two curve sets of three bands, levels, no gains, 16 columns.
    record(21, 999004, shown, words(2, 3, 1, 33, Array(33).fill(32 * 40), 0, 0, 16, 40,
      Array(6).fill([0x00ff, 0x8000, ...Array(16).fill(20)]).flat())),
    // Goniometer, in the waveform layout: scroll 5, from column 0, 8 columns.
    record(16, 999005, shown, words(0, int32(20), 0, 8, 20, 5, 0,
      Array(8).fill([9, 9, 9, 11, 11, 11, 0, 9999]).flat())),
    // Equaliser curve at range 9 (full height 108 - 4 x 9 = 72): its first
    // analysis at 36 in every band, none for the second; the curve on row
    // 5 of 16 columns, 40 rows.
    record(24, 999006, shown, words(9, 1, 33, Array(33).fill(32 * 36), 0, 0, 16, 40,
      Array(16).fill(5))),
  ];
  const extra = Buffer.from(new Int16Array(fakes.flat()).buffer);
  const fake = await browser.newPage();
  fake.on("pageerror", (e) => errors.push(String(e)));
  await fake.routeWebSocket(/\/websocket$/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => server.send(m));
    server.onMessage((m) => ws.send(typeof m === "string" ? m : Buffer.concat([m, extra])));
  });
  await fake.goto(url + "/", { waitUntil: "load" });
  await fake.waitForFunction(() => document.getElementById("status").textContent === "connected",
                             null, { timeout: 20000 });
  await fake.evaluate(() => {
    [WIDGETTYPE.MPX, WIDGETTYPE.RF, WIDGETTYPE.BS412, WIDGETTYPE.MBBANDS, WIDGETTYPE.GONIO,
     WIDGETTYPE.PEQ]
      .forEach((kind, k) => { T[999001 + k] = kind; });
  });
  await fake.fill("#ids", "999001,999002,999003,999004,999005,999006");
  await fake.click("#lookup button");
  const drawnOf = (id) => fake.waitForFunction((i) => {
    const c = document.querySelector('#items .item[data-id="' + i + '"] canvas');
    return c && c.dataset.drawn ? Object.assign({}, c.dataset) : null;
  }, id, { timeout: 20000 }).then((h) => h.jsonValue(), () => ({}));
  // A pixel's red, green, blue and alpha.
  const pixel = (id, x, y) => fake.$eval('#items .item[data-id="' + id + '"] canvas',
    (c, [px, py]) => [...c.getContext("2d").getImageData(px, py, 1, 1).data], [x, y]);
  const mpx = await drawnOf("999001");
  const filled = (await pixel("999001", 3, 19))[3], above = (await pixel("999001", 3, 5))[3];
  check(mpx.columns === "8" && filled > 0 && above === 0,
        "composite spectrum: " + mpx.columns + " columns, the strongest level filled to the bottom");
  const rf = await drawnOf("999002");
  // Column 200 lies 30 units from the centre, inside the mask's flat top.
  const [edge, inside, below] = [await pixel("999002", 0, 70), await pixel("999002", 200, 50),
                                 await pixel("999002", 0, 90)];
  check((rf.mask || "").split(",").length === 341 && edge[0] > edge[1] && inside[3] === 0 && below[3] === 0,
        "RF mask: red above row 80 at the edge (40 dB down), none inside its flat top");
  const peak = await pixel("999002", 170, 10);
  check(peak[1] > 0, "RF peak of the centre bin drawn at the canvas's middle column");
  const bs412 = await drawnOf("999003");
  check(bs412.columns === "5" && bs412.span === "5", "BS.412 history: " + bs412.columns + " entries drawn");
  const bands = await drawnOf("999004");
  check(bands.sets === "2" && bands.bands === "3" && bands.curves === "6",
        "band curves: " + bands.curves + " of " + bands.sets + " sets of " + bands.bands + " bands");
  const gonio = await drawnOf("999005");
  check(gonio.scroll === "5" && gonio.first === "0" && gonio.columns === "8",
        "goniometer in the waveform layout: " + gonio.columns + " columns");
  // Its bars stand half the height: from row 20 down, nothing above.
  await drawnOf("999006");
  const [barTop, overBar] = [(await pixel("999006", 8, 21))[3], (await pixel("999006", 8, 18))[3]];
  check(barTop > 0 && overBar === 0,
        "equaliser bars against 108 - 4 x the range: a level of 36 at range 9 fills half the height");
  await fake.close();
}

// User management on, from a script: the administrator's password (the
// digest a client makes of name and password), applied from the
// remote-control view. The page's own view is logged out then.
const digest = (name, password) => createHash("sha256").update(name + ":q:" + password + ":qln").digest("hex");
const adminDigest = digest("Admin", "s3cret");
const setItems = (items) => ask(JSON.stringify(Object.fromEntries(
  Object.entries(items).map(([id, v]) => [id, { new_value: v }]))));
// New protection switch, new password and its repetition, the log-in entry
// of the remote-control view, then the apply button.
await setItems({ 23054: "1", 23065: adminDigest, 23075: adminDigest, 23633: adminDigest });
await setItems({ 23165: "1" });
const locked = await ask('{"1003"}');
check(locked["1003"] === "parameter not visible", "user management on: a script without log-in sees nothing");
// Reloaded, the logged-out page lists only what its view may see: the
// log-in page. The menu follows a log-in and a log-out without a reload.
const menuNow = () => page.$$eval("nav a", (a) => a.map((x) => x.textContent));
const menuShows = (name, shown) => page.waitForFunction(([n, s]) =>
  [...document.querySelectorAll("nav a")].some((a) => a.textContent === n) === s, [name, shown],
  { timeout: 20000 }).then(() => true, () => false);
const reconnect = async () => {
  await page.reload({ waitUntil: "load" });
  return page.waitForFunction(() => document.getElementById("status").textContent === "connected",
                              null, { timeout: 20000 }).then(() => true, () => false);
};
check(await reconnect(), "reloaded page connected again");
const loggedOutMenu = await menuNow();
check(loggedOutMenu.includes("Account") && !loggedOutMenu.includes("Repair - Noise gate") &&
      loggedOutMenu.length < 5, "logged out: the menu lists the log-in page only: " + loggedOutMenu);
const accountLink = await pageLink("Account");
check(accountLink !== null, "log-in page listed");
if (accountLink) {
  await accountLink.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const password = await page.waitForSelector("#page .item input[type=password]:visible",
                                              { timeout: 20000 }).catch(() => null);
  check(password !== null, "log-in form shown");
  const logIn = async (typed) => {
    const before = sent.length;
    await password.fill(typed);
    await password.evaluate((e) => e.blur());
    let frame = null;
    for (let i = 0; i < 80 && !frame; ++i) {
      await page.waitForTimeout(100);
      frame = sent.slice(before).map(decodeURIComponent).find((t) => /"new_value":"[0-9a-f]{64}"/.test(t));
    }
    const button = await visibleOf("#page .item button");
    if (button) await button.click();
    return frame;
  };
  const rowShown = (name) => page.waitForFunction((n) => [...document.querySelectorAll("#page .item")]
    .some((r) => r.style.display !== "none" && r.querySelector(".name").textContent === n), name,
    { timeout: 20000 }).then(() => true, () => false);
  if (password) {
    await logIn("guess");
    check(await rowShown("Wrong password"), "a wrong password is refused");
    const frame = await logIn("s3cret");
    check(frame !== undefined && frame !== null && frame.includes(adminDigest),
          "the page sends the digest of name and password, not the password");
    check(await rowShown("Logged in as"), "logged in with the right password");
    // Read once the row shows a name: the menu and the page are redrawn
    // after the log-in, and a row read in between is not there.
    const name = await page.waitForFunction(() => {
      const row = [...document.querySelectorAll("#page .item")].find((r) =>
        r.style.display !== "none" && r.querySelector(".name").textContent === "Logged in as");
      const value = row ? row.querySelector("input").value : "";
      return value !== "" ? value : null;
    }, null, { timeout: 20000 }).then((h) => h.jsonValue(), () => null);
    check(name === "Admin", "logged in as " + name);
    check(await menuShows("Repair - Noise gate", true), "logged in: the menu lists every page");
    check(await reconnect() && (await menuNow()).includes("Repair - Noise gate"),
          "the log-in is kept over a reload");
  }
}
// The RDS monitoring page's group counters ("count (share %)" or "0" per
// group type and version), summed over all types: the groups the encoder
// has sent since its counters last started.
const rdsGroupsShown = () => page.$$eval("#page .item", (rows) => rows
  .filter((r) => +r.dataset.id >= 21444 && +r.dataset.id <= 21476 && r.querySelector("input"))
  .reduce((sum, r) => sum + (parseInt(r.querySelector("input").value, 10) || 0), 0));
const rdsGroupsPerSecond = 1187.5 / 104;
// With programme playing, the FM transmitter's RDS encoder on: the counters
// run at the groups' rate; pressed on the page, "RESET COUNTERS" starts them
// again, and they count on from there.
const rdsCountersRestart = async (session) => {
  await ask(JSON.stringify({ 109: { new_value: "1" }, 113: { new_value: "1" }, 114: { new_value: "1" } }),
            session);
  const rdsData = await pageLink("RDS data");
  check(rdsData !== null, "RDS data page listed");
  if (!rdsData) return;
  await rdsData.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const monitoring = await page.waitForSelector('#page .item[data-id="21442"] a.sublevel',
                                                { timeout: 20000 }).catch(() => null);
  check(monitoring !== null, "RDS monitoring sub-level offered");
  if (!monitoring) return;
  await monitoring.click();
  await page.waitForFunction(() => document.getElementById("page-title").textContent === "Monitoring",
                             null, { timeout: 20000 }).catch(() => null);
  // Counting: at least six seconds' worth of groups, read over four seconds
  // (about 46 groups; the page's reads four times a second and the blocks
  // the groups are made in leave a few groups either way).
  let before = 0;
  for (let i = 0; i < 120 && before < 6 * rdsGroupsPerSecond; ++i) {
    await page.waitForTimeout(250);
    before = await rdsGroupsShown();
  }
  const start = Date.now();
  await page.waitForTimeout(4000);
  const counted = await rdsGroupsShown(), rate = (counted - before) * 1000 / (Date.now() - start);
  check(Math.abs(rate / rdsGroupsPerSecond - 1) < 0.2,
        "RDS monitoring counts the groups sent: " + rate.toFixed(2) + " a second, from " + before);
  const reset = await page.$('#page .item[data-id="21478"] button:not(.help)');
  check(reset !== null, "RESET COUNTERS shown on the monitoring page");
  if (!reset) return;
  const pressed = Date.now();
  await reset.click();
  // The page reads the counters four times a second: once the press has
  // gone through (waited for, since a loaded machine carries the click,
  // the request and the next read late) they hold only the groups sent
  // since the press.
  let after = counted;
  for (let i = 0; i < 120 && after >= counted; ++i) {
    await page.waitForTimeout(250);
    after = await rdsGroupsShown();
  }
  const bound = rdsGroupsPerSecond * ((Date.now() - pressed) / 1000 + 1);
  check(after < counted && after <= bound,
        "RESET COUNTERS starts the counters again: " + after + " after it, " + counted + " before");
  await page.waitForTimeout(2000);
  const later = await rdsGroupsShown();
  check(later > after, "and they count on: " + later);
};
// The main input's level meter, asked for by id: empty while nothing plays
// (set from the logged-in page),
// then the tone's level, the same in both channels, once FFmpeg plays it.
if (tone) {
  await page.fill("#ids", "20300");
  await page.click("#lookup button");
  const meter = await page.waitForSelector('#items .item[data-id="20300"] .meter[data-level]',
                                           { timeout: 20000 }).catch(() => null);
  check(meter !== null, "input meter drawn from its widget record");
  const levels = () => meter.evaluate((m) => m.dataset.level.split(",").map(Number));
  if (meter) {
    const before = await levels();
    check(before.every((l) => l <= 0), "input meter empty before the tone: " + before);
    // The FFmpeg executable and the file, then the device "Stream or file
    // (via FFmpeg)" (-800000: a choice's record numbers carry a negative
    // value 9,999,999,999 below its 32-bit pattern), then the restart.
    // Set through the page's own session, logged in as the administrator.
    const session = await page.evaluate(() => GUI_INDEX);
    await ask(JSON.stringify({ 10016: { new_value: "ffmpeg" }, 2714: { new_value: tone } }), session);
    const s = -800000 - 1410065407, high = Math.floor(s / 65536);
    await fetch(url + "/update" + session + "/270A," + (s - 65536 * high) + "," + high + "/");
    await ask(JSON.stringify({ 20439: { new_value: "1" } }), session);
    let after = before;
    for (let i = 0; i < 120 && !(after.length === 2 && after[0] > 0); ++i) {
      await page.waitForTimeout(250);
      after = await levels();
    }
    check(after.length === 2 && after[0] > 0 && Math.abs(after[0] - after[1]) <= 16,
          "input meter moves with the tone, both channels alike: " + after);
    // Back on the overview the tone moves its input meter.
    await (await page.$("nav a")).click();
    // Its output meter too: the processed programme leaves the chain.
    for (const [id, what] of [[20300, "input"], [20319, "output"]]) {
      const bar = await page.waitForSelector('#page .item[data-id="' + id + '"] .meter[data-level]',
                                             { timeout: 20000 }).catch(() => null);
      let level = [0];
      for (let i = 0; bar && i < 80 && !(level[0] > 0); ++i) {
        await page.waitForTimeout(250);
        level = await bar.evaluate((m) => m.dataset.level.split(",").map(Number));
      }
      check(level[0] > 0, "overview: the " + what + " meter moves with the tone: " + level);
    }
    await rdsCountersRestart(session);
  }
} else {
  console.log("skip input meter: no ffmpeg");
}

// Logged out from its own log-in page, the menu is the log-in page's again.
const account = await pageLink("Account");
if (account) {
  await account.click();
  await page.waitForSelector('#page[data-drawn="1"]', { timeout: 20000 }).catch(() => null);
  const logOut = await page.waitForFunction(() => {
    const row = [...document.querySelectorAll("#page .item")].find((r) =>
      r.style.display !== "none" && r.querySelector(".name").textContent === "Log out");
    return row ? row.querySelector("button") : null;
  }, null, { timeout: 20000 }).catch(() => null);
  check(logOut !== null, "log-out button shown");
  if (logOut) await logOut.asElement().click();
  check(await menuShows("Repair - Noise gate", false), "logged out: the menu lists the log-in page only");
} else {
  check(false, "log-in page listed for the log-out");
}

await page.screenshot({ path: shot, fullPage: true });
check(errors.length === 0, "no console errors" + (errors.length ? ": " + errors.join(" | ") : ""));
await browser.close();
process.exit(failed ? 1 : 0);
