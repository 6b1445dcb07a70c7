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

// The last component of a qualified name: List.map gives map.
const lastPart = (name) => (name.startsWith("(") ? name : name.slice(name.lastIndexOf(".") + 1));

// Types "map" in the search box and returns the results once they are shown.
async function searchMap(page) {
  await page.click("#q");
  await page.keyboard.type("map");
  await page.waitForFunction(() => document.querySelectorAll("#results li").length > 0);
  return page.$$eval("#results li", (lis) =>
    lis.map((li) => ({
      name: li.querySelector(".res-name")?.textContent,
      mod: li.querySelector(".res-mod")?.textContent,
      kind: li.querySelector(".res-kind")?.textContent,
      href: li.querySelector("a").getAttribute("href"),
    })));
}

test("served over HTTP: search, keys, theme, permalinks, layout, language", async () => {
  const { context, page, errors } = await open(base + "index.html");
  await page.waitForFunction(() => Array.isArray(window.ZORV_SEARCH_INDEX) && window.ZORV_SEARCH_INDEX.length > 0);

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

test("opened from the file system: navigation and search work, no error", async () => {
  const { context, page, errors } = await open(pathToFileURL(join(site, "index.html")).href);
  const link = await page.$eval(".modlist a", (a) => a.getAttribute("href"));
  await Promise.all([page.waitForURL((u) => u.href.endsWith(link)), page.click(".modlist a")]);
  assert.ok((await page.$$("article.decl")).length > 0);
  const hits = await searchMap(page);
  assert.equal(lastPart(hits[0].name), "map", JSON.stringify(hits.slice(0, 3)));
  await Promise.all([page.waitForURL((u) => u.href.endsWith(hits[0].href)), page.keyboard.press("Enter")]);
  assert.ok(await page.$(`article.decl[id="${hits[0].href.split("#")[1]}"]`), hits[0].href);
  assert.deepEqual(errors, []);
  await context.close();
});

test("ranking: an exact last component comes before a longer name that contains the query", async () => {
  const { context, page, errors } = await open(base + "index.html");
  const hits = await searchMap(page);
  const names = hits.map((h) => h.name);
  const exact = names.filter((n) => lastPart(n).toLowerCase() === "map");
  assert.ok(exact.length > 0, JSON.stringify(names));
  assert.deepEqual(names.slice(0, exact.length), exact, JSON.stringify(names));
  assert.ok(names.indexOf("lazyMap") === -1 || names.indexOf("lazyMap") > names.indexOf("List.map"), JSON.stringify(names));
  assert.deepEqual(errors, []);
  await context.close();
});

test("the result badges stand inside the sidebar", async () => {
  const { context, page, errors } = await open(base + "index.html");
  await searchMap(page);
  const boxes = await page.evaluate(() => {
    const side = document.querySelector(".sidebar");
    const edge = side.getBoundingClientRect().left + side.clientWidth;
    return [...document.querySelectorAll("#results .res-kind")].slice(0, 10).map((k) => ({
      right: k.getBoundingClientRect().right,
      edge,
      text: k.textContent,
    }));
  });
  assert.ok(boxes.length > 0);
  for (const b of boxes) assert.ok(b.right <= b.edge + 0.5, JSON.stringify(b));
  assert.deepEqual(errors, []);
  await context.close();
});

test("the French site's chrome is French, the English site's English; no favicon request", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const requested = [];
  page.on("request", (r) => requested.push(r.url()));
  const chrome = async (url) => {
    await page.goto(url);
    return page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      h1: document.querySelector("h1")?.textContent ?? "",
      intro: document.querySelector(".intro")?.textContent ?? "",
      tiers: [...document.querySelectorAll(".tier-head")].map((h) => h.textContent),
      placeholder: document.querySelector("#q").getAttribute("placeholder"),
      rail: document.querySelector(".rail-title")?.textContent ?? "",
      usage: document.querySelector(".usage")?.textContent ?? "",
      theme: document.querySelector("#theme-toggle").getAttribute("title"),
      permalink: document.querySelector("a.permalink")?.title ?? "",
    }));
  };
  const fr = await chrome(base + "index.html");
  const firstModule = await page.$eval(".modlist a", (a) => a.getAttribute("href"));
  const frModule = await chrome(base + firstModule);
  const en = await chrome(base + "en/index.html");
  const enModule = await chrome(base + "en/" + firstModule);
  assert.equal(fr.lang, "fr");
  assert.equal(fr.h1, "Référence d'API");
  assert.ok(fr.intro.startsWith("La bibliothèque standard de zorv."), fr.intro);
  assert.deepEqual(fr.tiers, ["Le Prélude — chargé par défaut", "Modules à importer"]);
  assert.equal(fr.placeholder, "Rechercher… ( / )");
  assert.equal(frModule.rail, "Sur cette page");
  assert.equal(frModule.permalink, "Lien permanent");
  assert.equal(en.lang, "en");
  assert.equal(en.title, "API reference — zorv");
  assert.equal(en.h1, "API reference");
  assert.ok(en.intro.startsWith("The standard library of zorv."), en.intro);
  assert.deepEqual(en.tiers, ["The Prelude — loaded by default", "Modules to import"]);
  assert.equal(en.placeholder, "Search… ( / )");
  assert.equal(en.theme, "Toggle light / dark");
  assert.equal(enModule.rail, "On this page");
  assert.equal(enModule.permalink, "Permalink");
  assert.ok(/Loaded by default|To use it/.test(enModule.usage), enModule.usage);
  assert.ok(!/Prélude|chargé|Pour l'utiliser|Rechercher/.test(JSON.stringify([en, enModule])), JSON.stringify([en, enModule]));
  assert.deepEqual(requested.filter((u) => /favicon/.test(u)), []);
  await context.close();
});
