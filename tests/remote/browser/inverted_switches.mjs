// The switches whose titles say the opposite of what they store, in
// chromium against the running program: for each, the stored value is set
// away from its default through "/json" (which reads and sets as the title
// says), the page holding it is opened, and its tick box shows what the
// title says; ticked on the page, the box stores the other value ("/json"
// reads it, and the box shows it again once the page is opened afresh).
// The stored values the clicks leave are written to EXPECTED as the
// settings file's lines ("key=value"): the caller reads them back from the
// file the program saves at its stop, where the value is the stored one,
// not the title's.
// Usage: node inverted_switches.mjs URL CHROMIUM EXPECTED
import { writeFileSync } from "node:fs";
import { chromium } from "playwright-core";

const [url, executablePath, expectedFile] = process.argv.slice(2);
// Id, title, the settings file's key (what is stored).
const SWITCHES = [
  [2168, "Hide CPU heavy monitoring", "CPU usage - Show GUI elements that are CPU heavy"],
  [8005, "Clean up unused deprecated settings on preset load", "Keep deprecated settings"],
  [8276, "Show median levels", "Hide medians"],
];
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
const page = await browser.newPage();
const errors = [];
page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
page.on("pageerror", (e) => errors.push(String(e)));
let failed = 0;
const check = (ok, what) => { console.log((ok ? "ok   " : "FAIL ") + what); if (!ok) failed++; };
const ask = async (members) =>
  (await fetch(url + "/json-1/" + encodeURIComponent(JSON.stringify(members)),
               { headers: { "X-Requested-With": "browser-test" } })).json();
const titleValue = async (id) => {
  const reply = await ask({ [id]: {} });
  return reply[id] ? reply[id].value : null;
};
const until = async (test, tries = 80) => {
  for (let i = 0; i < tries; ++i) {
    const got = await test();
    if (got) return got;
    await page.waitForTimeout(250);
  }
  return null;
};

const open = async () => {
  await page.goto(url + "/", { waitUntil: "load" });
  return page.waitForFunction(() => document.getElementById("status").textContent === "connected",
                              null, { timeout: 20000 }).then(() => true, () => false);
};
// The page that holds the item, opened as an operator does: its menu
// entry, then the sub-level links down to it.
const openPageHolding = async (id) => {
  const chain = await page.evaluate((item) => {
    const pages = window.STRUCTURE.pages;
    const at = pages.findIndex((p) => p.groups.some((g) => g.items.includes(item)));
    if (at < 0) return null;
    const out = [pages[at]];
    for (let k = at - 1; k >= 0 && out[0].level > 0; k--)
      if (pages[k].level < out[0].level) out.unshift(pages[k]);
    return out.map((p) => ({ id: String(p.id), name: p.name }));
  }, id);
  if (!chain) return null;
  let from = -1;
  for (let k = chain.length - 1; k >= 0 && from < 0; k--)
    if (await page.$('nav a[data-id="' + chain[k].id + '"]')) from = k;
  if (from < 0) return null;
  await page.click('nav a[data-id="' + chain[from].id + '"]');
  for (let k = from + 1; k < chain.length; k++) {
    const link = await page.waitForSelector('#page .item[data-id="' + chain[k].id + '"] a.sublevel',
                                            { timeout: 20000 }).catch(() => null);
    if (!link) return null;
    await link.click();
  }
  return chain.map((p) => p.name).join(" / ");
};
// The item's tick box once the item's record has been read: the row shows
// its name only from its record, which carries the value too.
const boxOf = async (id, title) => {
  const row = '#page .item[data-id="' + id + '"]';
  const ready = await until(() => page.evaluate(([r, t]) => {
    const e = document.querySelector(r);
    return e !== null && e.style.display !== "none" && e.querySelector(".name").textContent === t;
  }, [row, title]));
  if (!ready) return null;
  // The next reads too: the box does not change after the first record.
  await page.waitForTimeout(1000);
  return page.$(row + " input[type=checkbox]");
};

const expected = [];
check(await open(), "page loaded and its WebSocket connected");
for (const [id, title, key] of SWITCHES) {
  // Away from the default first, so what the click stores differs from
  // what a program that stored nothing would hold.
  const defaultTitle = await titleValue(id);
  check(defaultTitle === "0" || defaultTitle === "1", title + ": /json reads " + defaultTitle);
  const away = defaultTitle === "1" ? "0" : "1";
  await ask({ [id]: { new_value: away } });
  check(await until(async () => (await titleValue(id)) === away) !== null,
        title + ": set to " + away + " through /json");
  const where = await openPageHolding(id);
  check(where !== null, title + ": its page opened: " + where);
  if (where === null) continue;
  const box = await boxOf(id, title);
  check(box !== null, title + ": its tick box drawn");
  if (box === null) continue;
  check(await box.isChecked() === (away === "1"), title + ": the box is " +
        (away === "1" ? "ticked" : "clear") + " while the title's value is " + away);
  await box.click();
  const clicked = away === "1" ? "0" : "1";
  const seen = await until(async () => ((await titleValue(id)) === clicked ? clicked : null));
  check(seen === clicked, title + ": the click sets the title's value " + clicked +
        " (/json reads " + await titleValue(id) + ")");
  // Stored: the opposite of the title's value.
  expected.push(key + "=" + (clicked === "1" ? "0" : "1"));
  // Drawn afresh from the records, the box shows the new value.
  check(await open(), title + ": page loaded again");
  check(await openPageHolding(id) !== null, title + ": its page opened again");
  const again = await boxOf(id, title);
  check(again !== null && await again.isChecked() === (clicked === "1"),
        title + ": opened afresh, the box is " + (clicked === "1" ? "ticked" : "clear"));
}
writeFileSync(expectedFile, expected.join("\n") + "\n");
check(errors.length === 0, "no console errors" + (errors.length ? ": " + errors.join(" | ") : ""));
await browser.close();
process.exit(failed ? 1 : 0);
