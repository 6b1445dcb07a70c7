// The registry page of a small git index in headless Chromium: the search box filters the
// cards and updates the count, the "none" line shows when nothing matches, no console error.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { zorv, shots, launch, open, colours } from "./kit.mjs";

let work, page_path, browser;

function run(cmd, args, options) {
  const r = spawnSync(cmd, args, { encoding: "utf8", ...options });
  assert.equal(r.status, 0, `${cmd} ${args.join(" ")}: ${r.stderr}`);
  return r;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), "zorv-registry-page-"));
  const env = {
    ...process.env,
    HOME: join(work, "home"),
    ZORV_CACHE: join(work, "cache"),
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: "Test",
    GIT_AUTHOR_EMAIL: "test@example.org",
    GIT_COMMITTER_NAME: "Test",
    GIT_COMMITTER_EMAIL: "test@example.org",
  };
  const index = join(work, "index");
  mkdirSync(join(index, "edu"), { recursive: true });
  mkdirSync(join(index, "tools"), { recursive: true });
  mkdirSync(join(index, "advisories"), { recursive: true });
  mkdirSync(env.HOME);
  const entry = (v, extra = "") => `"${v}" = { url = "u", commit = "c", hash = "h"${extra} }\n`;
  writeFileSync(join(index, "edu", "lists.toml"),
    'description = "Lists & <friends>"\n\n[versions]\n' + entry("1.2.0") + entry("1.10.0") + entry("2.0.0", ", yanked = true"));
  writeFileSync(join(index, "tools", "fmt.toml"), "[versions]\n" + entry("0.3.1"));
  writeFileSync(join(index, "advisories", "a1.toml"), 'package = "@edu/lists"\naffected = ["2.0.0"]\n');
  run("git", ["init", "-q", "-b", "main", "."], { cwd: index, env });
  run("git", ["add", "-A"], { cwd: index, env });
  run("git", ["commit", "-qm", "index"], { cwd: index, env });
  const made = run(zorv, ["registry", "page", "--out", "r.html"], { cwd: work, env: { ...env, ZORV_REGISTRY: index } });
  assert.equal(made.stderr, "wrote r.html (2 packages)\n");
  page_path = join(work, "r.html");
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("search filters the cards, updates the count and shows the none line", async () => {
  const { context, page, errors } = await open(browser, pathToFileURL(page_path).href, {
    viewport: { width: 1000, height: 800 },
  });

  const state = () =>
    page.evaluate(() => ({
      count: document.getElementById("count").textContent,
      shown: [...document.querySelectorAll("article.pkg")]
        .filter((a) => getComputedStyle(a).display !== "none")
        .map((a) => a.querySelector(".coord").textContent),
      none: getComputedStyle(document.getElementById("none")).display,
    }));
  assert.deepEqual(await state(), { count: "2 packages", shown: ["@edu/lists", "@tools/fmt"], none: "none" });
  const cases = [
    ["fmt", "1 package", ["@tools/fmt"], "none"],
    ["1.2", "1 package", ["@edu/lists"], "none"],
    ["  FRIENDS ", "1 package", ["@edu/lists"], "none"],
    ["0.", "2 packages", ["@edu/lists", "@tools/fmt"], "none"],
    ["nothing-like-this", "0 packages", [], "block"],
    ["", "2 packages", ["@edu/lists", "@tools/fmt"], "none"],
  ];
  for (const [query, count, shown, none] of cases) {
    await page.fill("#q", query);
    assert.deepEqual(await state(), { count, shown, none }, `query ${JSON.stringify(query)}`);
  }

  await page.fill("#q", "");
  const shot = join(shots ?? work, "registry-page.png");
  const png = await page.screenshot({ path: shot, fullPage: true });
  assert.ok(statSync(shot).size > 0);
  assert.ok(png.length > 0);
  assert.ok((await colours(page, png)) > 1, "the screenshot is one colour");
  assert.deepEqual(errors, []);
  await context.close();
});
