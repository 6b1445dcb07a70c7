// What the browser tests share: the binary and Chromium they use, a directory served over
// HTTP on a free port, the browser launched headless, a page opened with its errors recorded,
// and the colours of a screenshot.
import { spawn } from "node:child_process";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const zorv = process.env.ZORV_BINARY ?? join(repo, "build-test/bin/zorv");
export const shots = process.env.ZORV_SCREENSHOT_DIR;

// `python3 -m http.server` over `dir`; resolves to the server and its base URL (ending in "/").
export async function serve(dir) {
  const server = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const base = await new Promise((ok, fail) => {
    let seen = "";
    server.stdout.on("data", (chunk) => {
      seen += chunk;
      const m = /port (\d+)/.exec(seen);
      if (m) ok(`http://127.0.0.1:${m[1]}/`);
    });
    server.on("exit", (code) => fail(new Error(`http.server ended (${code})`)));
  });
  return { server, base };
}

export function launch() {
  return chromium.launch({
    executablePath: process.env.ZORV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking"],
  });
}

// A page in a fresh context, with every console error and uncaught exception recorded (and,
// with `httpErrors`, every response of status 400 or more); the favicon is not counted.
export async function open(browser, url, { viewport = { width: 1280, height: 900 }, httpErrors = false } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !/favicon/.test(m.location().url ?? "")) errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  if (httpErrors)
    page.on("response", (r) => {
      if (r.status() >= 400 && !/favicon/.test(r.url())) errors.push(`${r.status()} ${r.url()}`);
    });
  await page.goto(url);
  return { context, page, errors };
}

// Number of distinct colours in a PNG screenshot (sampled, at most 50), counted on a canvas
// in the browser: a blank or one-colour page gives 1.
export async function colours(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = "data:image/png;base64," + b64;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < d.length && seen.size < 50; i += 4 * 13) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return seen.size;
  }, png.toString("base64"));
}
