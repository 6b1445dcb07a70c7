// The documentation site's page script: symbol search, keyboard navigation, permalinks and
// the light/dark theme button. Runs once per page, needs no library.
(function () {
  "use strict";
  var index = [];
  var box = document.getElementById("q");
  var list = document.getElementById("results");
  var active = -1;

  function esc(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }

  var english = document.documentElement.lang === "en";

  // The last component of a qualified name (List.map gives map); an operator such as (.)
  // is its own last component.
  function lastPart(n) {
    if (n.charAt(0) === "(") return n;
    var dot = n.lastIndexOf(".");
    return dot >= 0 && dot < n.length - 1 ? n.slice(dot + 1) : n;
  }

  // Higher is better; -1 leaves the name out. An exact name, or an exact last component of
  // a qualified one, comes first; then names whose whole text or last component starts with
  // the query; then names that contain it; then names holding its letters in order.
  function score(name, q) {
    var n = name.toLowerCase();
    var last = lastPart(n);
    if (n === q || last === q) return 3000 - n.length;
    var p = n.indexOf(q);
    if (p === 0 || last.indexOf(q) === 0) return 2000 - n.length;
    if (p > 0) return 600 - p;
    var i = 0;
    for (var j = 0; j < n.length && i < q.length; j++) if (n.charAt(j) === q.charAt(i)) i++;
    return i === q.length ? 200 - n.length : -1;
  }

  function items() { return list ? list.querySelectorAll("li") : []; }

  function setActive(k) {
    var all = items();
    if (all.length === 0) return;
    if (k < 0) k = 0;
    if (k > all.length - 1) k = all.length - 1;
    for (var i = 0; i < all.length; i++) all[i].classList.toggle("active", i === k);
    active = k;
    all[k].scrollIntoView({ block: "nearest" });
  }

  function hide() {
    list.innerHTML = "";
    list.hidden = true;
    active = -1;
  }

  function search() {
    var q = box.value.trim().toLowerCase();
    active = -1;
    if (q === "") { hide(); return; }
    var hits = [];
    for (var i = 0; i < index.length; i++) {
      var s = score(String(index[i].name), q);
      if (s >= 0) hits.push({ s: s, e: index[i] });
    }
    hits.sort(function (a, b) {
      if (b.s !== a.s) return b.s - a.s;
      var x = String(a.e.name), y = String(b.e.name);
      return x < y ? -1 : x > y ? 1 : 0;
    });
    hits = hits.slice(0, 40);
    var html = "";
    for (var k = 0; k < hits.length; k++) {
      var e = hits[k].e;
      html += '<li><a href="' + esc(e.href) + '"><span class="res-name">' + esc(e.name) +
        '</span><span class="res-mod">' + esc(e.module) + '</span><span class="res-kind">' + esc(e.kind) +
        "</span></a></li>";
    }
    list.innerHTML = html;
    list.hidden = false;
  }

  if (box && list) {
    box.addEventListener("input", search);
    box.addEventListener("keydown", function (ev) {
      var all = items();
      if (ev.key === "ArrowDown") { ev.preventDefault(); setActive(active + 1); }
      else if (ev.key === "ArrowUp") { ev.preventDefault(); setActive(active - 1); }
      else if (ev.key === "Enter") {
        var pick = active >= 0 ? all[active] : all[0];
        if (pick) { ev.preventDefault(); window.location.href = pick.querySelector("a").href; }
      } else if (ev.key === "Escape") { box.value = ""; hide(); box.blur(); }
    });
    // search-index.js, loaded before this script, carries the data; a page opened from disk
    // cannot fetch the JSON file, so the fetch is only the fallback of a site without it.
    if (Array.isArray(window.ZORV_SEARCH_INDEX)) {
      index = window.ZORV_SEARCH_INDEX;
    } else if (typeof window.fetch === "function") {
      try {
        window.fetch("search-index.json")
          .then(function (r) { return r.ok ? r.json() : []; })
          .then(function (data) { if (Array.isArray(data)) index = data; })
          .catch(function () { index = []; });
      } catch (e) { index = []; }
    }
  }

  document.addEventListener("keydown", function (ev) {
    if (ev.key !== "/" || !box) return;
    var t = document.activeElement;
    var tag = t && t.tagName ? t.tagName.toLowerCase() : "";
    if (tag === "input" || tag === "textarea") return;
    ev.preventDefault();
    box.focus();
    box.select();
  });

  var decls = document.querySelectorAll("article.decl[id]");
  for (var d = 0; d < decls.length; d++) {
    var a = document.createElement("a");
    a.className = "permalink";
    a.href = "#" + decls[d].id;
    a.title = english ? "Permalink" : "Lien permanent";
    a.textContent = "\u2317";
    decls[d].insertBefore(a, decls[d].firstChild);
  }

  var toggle = document.getElementById("theme-toggle");
  if (toggle) {
    toggle.addEventListener("click", function () {
      var root = document.documentElement;
      var cur = root.getAttribute("data-theme");
      if (cur !== "light" && cur !== "dark") {
        cur = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
      }
      var next = cur === "dark" ? "light" : "dark";
      root.setAttribute("data-theme", next);
      try { localStorage.setItem("zorv-theme", next); } catch (e) { /* storage refused: the choice lasts this page */ }
    });
  }
})();
