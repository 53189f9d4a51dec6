// The built-in client in chromium against the running program: it loads
// without console errors, opens a settings page, and a switch changed on
// the page is seen through "/json". Usage: node browser_test.mjs URL CHROMIUM SHOT
import { chromium } from "playwright-core";

const [url, executablePath, shot] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });
const page = await browser.newPage();
const errors = [];
page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
page.on("pageerror", (e) => errors.push(String(e)));
let failed = 0;
const check = (ok, what) => { console.log((ok ? "ok   " : "FAIL ") + what); if (!ok) failed++; };

await page.goto(url + "/", { waitUntil: "load" });
await page.waitForFunction(() => document.getElementById("status").textContent === "connected",
                           null, { timeout: 20000 });
check(true, "page loaded and its WebSocket connected");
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
  box = await page.waitForSelector("#page .item input[type=checkbox]:not([disabled])",
                                   { timeout: 1500 }).catch(() => null);
  if (box && await box.isVisible()) break;
  box = null;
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
await page.screenshot({ path: shot, fullPage: true });
check(errors.length === 0, "no console errors" + (errors.length ? ": " + errors.join(" | ") : ""));
await browser.close();
process.exit(failed ? 1 : 0);
