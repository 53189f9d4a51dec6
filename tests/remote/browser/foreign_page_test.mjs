// A page of another site, opened in chromium, tries to change the
// processor's settings through the engineer's browser: <img> and <script>
// requests (sent to a plain-HTTP name with only a Referer, or with none at
// all under "no-referrer"), and the session script loaded as its own
// script. The processor answers to a --web-host name that the browser maps
// to loopback, as a LAN name would be; the settings stay as they were.
// Usage: node foreign_page_test.mjs PORT CHROMIUM
import { createServer } from "node:http";
import { chromium } from "playwright-core";

const [port, executablePath] = process.argv.slice(2);
const processor = "http://processor.test:" + port;
const direct = "http://127.0.0.1:" + port;
let failed = 0;
const check = (ok, what) => { console.log((ok ? "ok   " : "FAIL ") + what); if (!ok) failed++; };
const read = async (id) => {
  const reply = await (await fetch(direct + "/json-1/" + encodeURIComponent('{"' + id + '"}'))).json();
  return reply[id] ? reply[id].value : undefined;
};
const change = (id, value) => encodeURIComponent(JSON.stringify({ [id]: { new_value: value } }));

// The settings the page goes for: two switches and the password protection.
const targets = [1003, 351, 7854];
const before = {};
for (const id of targets) before[id] = await read(id);

const flipped = (id) => (before[id] === "1" ? "0" : "1");
const tags = [];
for (const id of targets) {
  for (const policy of ["", ' referrerpolicy="no-referrer"']) {
    tags.push('<img' + policy + ' src="' + processor + "/json-1/" + change(id, flipped(id)) + '">');
    tags.push('<script' + policy + ' src="' + processor + "/update-1/" + (id).toString(16).toUpperCase() +
              "," + flipped(id) + '/"></script>');
  }
}
// The session script as the page's own: with a session id the page would
// act as one of the processor's own pages.
for (const policy of ["", ' referrerpolicy="no-referrer"']) {
  tags.push('<script' + policy + ' src="' + processor + '/objects.js"></script>');
  tags.push('<script>if (typeof GUI_INDEX !== "undefined") { window.stolen = GUI_INDEX;' +
            ' new Image().src = "' + processor + '/json" + GUI_INDEX + "/' + change(1003, flipped(1003)) +
            '"; }</script>');
}
tags.push('<script>window.done = true;</script>');
const foreignPage = "<!DOCTYPE html><html><body>" + tags.join("\n") + "</body></html>";
const site = createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "text/html" });
  res.end(foreignPage);
});
await new Promise((r) => site.listen(0, "127.0.0.1", r));
const sitePort = site.address().port;

const browser = await chromium.launch({
  executablePath,
  args: ["--no-sandbox", "--host-resolver-rules=MAP processor.test 127.0.0.1, MAP foreign.test 127.0.0.1"],
});
// The sanitizer's build of the processor on busy cores answers slowly: a
// minute for each step.
const slow = 60000;
const page = await browser.newPage();
page.setDefaultTimeout(slow);
const seen = [];
const open = new Set();
page.on("request", (r) => { if (r.url().startsWith(processor)) { seen.push(r); open.add(r); } });
page.on("requestfinished", (r) => open.delete(r));
page.on("requestfailed", (r) => open.delete(r));
await page.goto("http://foreign.test:" + sitePort + "/", { waitUntil: "load" });
await page.waitForFunction(() => window.done === true, null, { timeout: slow });
// Requests the page's scripts made after it loaded, then every one of them
// answered (or refused), so that the settings read below are those after
// all of them.
await page.waitForTimeout(1500);
for (const end = Date.now() + slow; open.size > 0 && Date.now() < end;) await page.waitForTimeout(100);
check(open.size === 0, "the processor answered every request of the page: " + open.size + " open");
check(seen.length >= 10, "the foreign page sent its requests to the processor: " + seen.length);
const headers = await Promise.all(seen.map((r) => r.allHeaders()));
check(headers.some((h) => h.referer && !h.origin), "some came with only a Referer");
check(headers.some((h) => !h.referer && !h.origin), "some came with neither Origin nor Referer");
const stolen = await page.evaluate(() => window.stolen);
check(stolen === undefined || stolen === "-1", "the page got no session of a page: " + stolen);
for (const id of targets) check((await read(id)) === before[id], "setting " + id + " unchanged");

// The processor's own page under the same name still works.
const own = await browser.newPage();
own.setDefaultTimeout(slow);
await own.goto(processor + "/", { waitUntil: "load" });
await own.waitForFunction(() => document.getElementById("status").textContent === "connected", null,
                          { timeout: slow });
check(true, "the processor's own page under that name connects");
await browser.close();
site.close();
process.exit(failed ? 1 : 0);
