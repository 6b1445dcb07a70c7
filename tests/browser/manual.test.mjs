// The fixture manual's two sites in headless Chromium: the contents reach every page, the
// language switch leads to the same page of the other site, late French texts are marked,
// the theme button and the "on this page" links work, and nothing logs an error.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { repo, zorv, shots, serve, launch, open as openPage, colours } from "./kit.mjs";

let work, server, base, browser;

before(async () => {
  work = mkdtempSync(join(tmpdir(), "zorv-manual-"));
  const out = join(work, "out");
  const made = spawnSync(zorv, ["doc", "--manuel", "--root", join(repo, "tests/manuel/manual"), "--out", out], {
    encoding: "utf8",
  });
  assert.equal(made.status, 0, made.stderr);
  ({ server, base } = await serve(out));
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill();
  if (work) rmSync(work, { recursive: true, force: true });
});

const open = (url) => openPage(browser, url, { httpErrors: true });

const pages = ["tour/a.html", "tour/b.html", "erreurs/E0200/type_mismatch.html", "about.html"];

for (const [site, other, lang] of [
  ["en/manual/", "manuel/", "en"],
  ["manuel/", "en/manual/", "fr"],
]) {
  test(`${lang}: contents, language switch, theme, on this page`, async () => {
    const { context, page, errors } = await open(base + site + "index.html");
    assert.equal(await page.getAttribute("html", "lang"), lang);
    const linked = await page.$$eval("nav.modtree a", (as) => as.map((a) => a.href));
    assert.deepEqual(linked.sort(), pages.map((p) => base + site + p).sort());
    for (const href of linked) {
      const r = await page.request.get(href);
      assert.equal(r.status(), 200, href);
    }

    await page.click('nav.modtree a[href="tour/a.html"]');
    assert.equal(page.url(), base + site + "tour/a.html");
    assert.equal(await page.getAttribute("nav.modtree a[aria-current=page]", "href"), "../tour/a.html");

    // The "on this page" rail leads to its headings.
    const rail = await page.$$eval(".onthispage a", (as) => as.map((a) => a.getAttribute("href")));
    assert.deepEqual(rail, ["#values", "#errors"]);
    await page.click('.onthispage a[href="#errors"]');
    assert.equal(await page.evaluate(() => location.hash), "#errors");
    assert.equal(await page.evaluate(() => document.getElementById("errors").tagName), "H2");
    const box = await page.$eval(".onthispage a", (a) => a.getBoundingClientRect().height);
    assert.ok(box >= 24, `rail link ${box}px high`);

    // The late paragraph: English, marked, with its note, only on the French site.
    const late = await page.$$eval("article p.late", (ps) =>
      ps.map((p) => [p.getAttribute("lang"), p.querySelector(".late-note")?.textContent ?? ""]),
    );
    if (lang === "fr") assert.deepEqual(late, [["en", "(traduction en retard : le texte anglais)"]]);
    else assert.deepEqual(late, []);
    assert.ok((await page.textContent("article .output.run")).includes("hello"));

    // The theme button switches and the choice survives a reload.
    const first = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    await page.click("#theme-toggle");
    const chosen = await page.evaluate(() => document.documentElement.getAttribute("data-theme"));
    assert.ok(chosen && chosen !== first);
    await page.reload();
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), chosen);

    const png = await page.screenshot({ fullPage: true });
    if (shots) writeFileSync(join(shots, `manual-${lang}.png`), png);
    const seen = await colours(page, png);
    assert.ok(png.length > 1000 && seen > 1, `screenshot of ${seen} colour(s)`);

    // The language switch leads to the same page of the other site.
    await page.click("a.lang-switch");
    assert.equal(page.url(), base + other + "tour/a.html");
    assert.equal(await page.getAttribute("html", "lang"), lang === "en" ? "fr" : "en");

    assert.deepEqual(errors, []);
    await context.close();
  });
}
