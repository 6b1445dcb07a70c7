// The documentation site of lib/ in headless Chromium: search, keyboard, theme, permalinks,
// narrow layout, the language toggle, served over HTTP and opened from the file system.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { repo, zorv, shots, serve, launch, open as openPage, colours } from "./kit.mjs";

let work, site, server, base, browser;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "zorv-doc-site-"));
  site = join(work, "site");
  const made = spawnSync(zorv, ["doc", "--site", "--root", join(repo, "lib"), "--out", site], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  ({ server, base } = await serve(site));
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

const open = (url, viewport) => openPage(browser, url, { viewport });

test("served over HTTP: search, keys, theme, permalinks, layout, language", async () => {
  const { context, page, errors } = await open(base + "index.html");
  await page.waitForFunction(() => performance.getEntriesByType("resource").some((r) => r.name.endsWith("search-index.json")));

  await page.keyboard.press("/");
  assert.equal(await page.evaluate(() => document.activeElement.id), "q");
  await page.keyboard.type("map");
  await page.waitForFunction(() => {
    const n = document.querySelector("#results li .res-name");
    return n && n.textContent.toLowerCase().includes("map");
  });
  const first = await page.$eval("#results li", (li) => ({
    name: li.querySelector(".res-name")?.textContent,
    mod: li.querySelector(".res-mod")?.textContent,
    kind: li.querySelector(".res-kind")?.textContent,
    href: li.querySelector("a").getAttribute("href"),
  }));
  assert.ok(first.name.toLowerCase().includes("map"), JSON.stringify(first));
  assert.ok(first.mod && first.kind, JSON.stringify(first));
  await page.keyboard.press("ArrowDown");
  await Promise.all([page.waitForURL((u) => u.href.endsWith(first.href)), page.keyboard.press("Enter")]);
  const anchor = first.href.split("#")[1];
  assert.ok(await page.$(`article.decl[id="${anchor}"]`), `article ${anchor}`);

  // Every declaration has its permalink.
  const missing = await page.$$eval("article.decl[id]", (as) =>
    as.filter((a) => !(a.firstElementChild && a.firstElementChild.matches("a.permalink") && a.firstElementChild.textContent === "⌗")).length);
  assert.equal(missing, 0);
  assert.ok((await page.$$("article.decl")).length > 0);

  // The theme survives a reload.
  const before = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  await page.click("#theme-toggle");
  const chosen = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
  assert.ok(chosen === "dark" || chosen === "light");
  assert.notEqual(chosen, before);
  await page.reload();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), chosen);

  // EN opens the English twin, FR comes back.
  const path = new URL(page.url()).pathname;
  await Promise.all([page.waitForURL(/\/en\//), page.click("a.lang-switch")]);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  await Promise.all([page.waitForURL((u) => !u.pathname.includes("/en/")), page.click("a.lang-switch")]);
  assert.equal(new URL(page.url()).pathname, path);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");

  const png = await page.screenshot({ fullPage: false, ...(shots ? { path: join(shots, "doc-site.png") } : {}) });
  assert.ok(png.length > 1000);
  assert.ok((await colours(page, png)) > 3, "the screenshot is not one colour");

  assert.deepEqual(errors, []);
  await context.close();

  // At 700 px the sidebar stands above the content.
  const narrow = await open(base + "index.html", { width: 700, height: 900 });
  const boxes = await narrow.page.evaluate(() => {
    const s = document.querySelector(".sidebar").getBoundingClientRect();
    const m = document.querySelector(".main").getBoundingClientRect();
    return { sBottom: s.bottom, mTop: m.top, sWidth: s.width, mWidth: m.width };
  });
  assert.ok(boxes.mTop >= boxes.sBottom - 1, JSON.stringify(boxes));
  assert.ok(Math.abs(boxes.sWidth - boxes.mWidth) < 2, JSON.stringify(boxes));
  assert.deepEqual(narrow.errors, []);
  await narrow.context.close();
});

test("search: the function itself before longer names, the library's helpers never", async () => {
  const { context, page, errors } = await open(base + "index.html");
  await page.waitForFunction(() => performance.getEntriesByType("resource").some((r) => r.name.endsWith("search-index.json")));
  const firstFor = async (query) => {
    await page.fill("#q", query);
    await page.waitForFunction((q) => {
      const n = document.querySelector("#results li .res-name");
      return n && n.textContent.toLowerCase().includes(q);
    }, query);
    return page.$$eval("#results li .res-name", (ns) => ns.map((n) => n.textContent));
  };
  const sort = await firstFor("sort");
  assert.equal(sort[0], "List.sort", JSON.stringify(sort));
  assert.ok(!sort.some((n) => n.includes("Private")), JSON.stringify(sort));
  const reverse = await firstFor("reverse");
  assert.ok(reverse[0].endsWith(".reverse"), JSON.stringify(reverse));
  assert.ok(!reverse.some((n) => n.includes("Onto")), JSON.stringify(reverse));
  assert.deepEqual(errors, []);
  await context.close();
});

test("opened from the file system: navigation works, search finds nothing, no uncaught error", async () => {
  const { context, page, errors } = await open(pathToFileURL(join(site, "index.html")).href);
  const uncaught = [];
  page.on("pageerror", (e) => uncaught.push(String(e)));
  const link = await page.$eval(".modlist a", (a) => a.getAttribute("href"));
  await Promise.all([page.waitForURL((u) => u.href.endsWith(link)), page.click(".modlist a")]);
  assert.ok((await page.$$("article.decl")).length > 0);
  await page.click("#q");
  await page.keyboard.type("map");
  await page.waitForTimeout(200);
  assert.equal((await page.$$("#results li")).length, 0);
  assert.deepEqual(uncaught, []);
  assert.deepEqual(errors.filter((e) => !/search-index\.json|Failed to fetch|CORS|net::/i.test(e)), []);
  await context.close();
});
