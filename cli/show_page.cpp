// The page of resmin --show. It takes its token from its own URL and sends it with every
// request; figures arrive as SVG texts shown through blob images (so their ids and any script
// stay apart from the page), printed lines as text nodes (never as markup). Each push button of a
// figure gets a real button over its picture; a click posts its press.
#include "show_page.hpp"

namespace cli {

// Runs the browser side from one event stream. Each "figures" event carries the full list, so
// windows and buttons are matched by id, made when new, updated in place and removed when the list
// lacks them. The other events append lines, update the batch count or end the page. An image's
// old blob URL is released only once its new picture has loaded. The flag ended is never cleared:
// after it, buttons stay disabled and late answers to presses cannot replace the final message.
// The stream is closed at the end and on an error, because an EventSource left open would
// reconnect by itself.
const std::string_view kShowPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>resmin: running</title>
<style>
[hidden] { display: none !important; }
body { margin: 0; font-family: "DejaVu Sans", sans-serif; background: #e8e8e8; color: #222; }
header { display: flex; gap: 2em; align-items: baseline; padding: 0.5em 1em;
         background: #203040; color: #fff; }
header strong { font-size: 1.2em; }
#status.ended { color: #ffd070; font-weight: bold; }
#batch { color: #c0e0ff; }
main { display: flex; gap: 1em; padding: 1em; align-items: flex-start; }
#figures { display: flex; flex-direction: column; gap: 1em; }
figure { margin: 0; background: #fff; box-shadow: 0 1px 4px #0005; }
.window { position: relative; }
.window img { display: block; }
.window button { position: absolute; margin: 0; padding: 0; cursor: pointer;
                 background: transparent; color: transparent; border: 2px solid transparent; }
.window button:hover:enabled, .window button:focus-visible { border-color: #d02020; }
.window button:disabled { cursor: default; }
figcaption { padding: 0.3em 0.6em; font-size: 0.9em; }
figcaption details pre { margin: 0.3em 0; font-size: 0.9em; }
#output { flex: 1 1 auto; min-width: 26em; position: sticky; top: 1em; }
#output h2 { margin: 0 0 0.4em; font-size: 1em; }
#lines { margin: 0; padding: 0.6em; max-height: 85vh; overflow: auto; background: #fff;
         font: 11px "DejaVu Sans Mono", monospace; white-space: pre; box-shadow: 0 1px 4px #0005; }
</style>
</head>
<body>
<header>
  <strong>resmin</strong>
  <span id="status" role="status">The run is going on.</span>
  <span id="batch" hidden></span>
</header>
<main>
  <section id="figures" aria-label="Figures">
    <p id="no-figures">No figure is open (option showstatus opens the progress window).</p>
  </section>
  <section id="output" aria-label="Output">
    <h2>Output</h2>
    <pre id="lines"></pre>
  </section>
</main>
<script>
"use strict";
const query = "?token=" + encodeURIComponent(new URLSearchParams(location.search).get("token") || "");
const statusLine = document.getElementById("status");
const figuresBox = document.getElementById("figures");
const linesBox = document.getElementById("lines");
const windows = new Map();  // figure id -> its elements
let ended = false;

function say(text, over) {
  statusLine.textContent = text;
  statusLine.classList.toggle("ended", over);
}

// The answer to a press; once the run has ended, the end's message stays.
function answer(text) {
  if (!ended) say(text, false);
}

function press(button) {
  fetch("/press" + query + "&button=" + encodeURIComponent(button.dataset.id), { method: "POST" })
    .then(r => r.ok ? answer("Pressed \u201c" + button.textContent + "\u201d.")
                    : r.text().then(t => answer("The press was refused: " + t.trim())))
    .catch(() => answer("The press did not reach the run."));
}

function makeWindow(id) {
  const figure = document.createElement("figure");
  const frame = document.createElement("div");
  frame.className = "window";
  const img = document.createElement("img");
  frame.append(img);
  const caption = document.createElement("figcaption");
  const title = document.createElement("div");
  const details = document.createElement("details");
  const summary = document.createElement("summary");
  summary.textContent = "Texts of this window";
  const texts = document.createElement("pre");
  details.append(summary, texts);
  caption.append(title, details);
  figure.append(frame, caption);
  figuresBox.append(figure);
  const w = { figure, frame, img, title, texts, buttons: new Map(), url: null };
  windows.set(id, w);
  return w;
}

function placeButtons(w, buttons) {
  const seen = new Set();
  for (const b of buttons) {
    seen.add(b.id);
    let el = w.buttons.get(b.id);
    if (!el) {
      el = document.createElement("button");
      el.type = "button";
      el.dataset.id = b.id;
      el.addEventListener("click", () => press(el));
      w.frame.append(el);
      w.buttons.set(b.id, el);
    }
    el.textContent = b.text;
    el.title = b.text;
    el.disabled = ended || !b.enabled;
    Object.assign(el.style, { left: b.x + "px", top: b.y + "px", width: b.w + "px", height: b.h + "px" });
  }
  for (const [id, el] of w.buttons) {
    if (!seen.has(id)) { el.remove(); w.buttons.delete(id); }
  }
}

// A batch has no figures: then neither they nor the note on opening them take room.
function arrange() {
  const batch = !document.getElementById("batch").hidden;
  document.getElementById("no-figures").hidden = windows.size > 0 || batch;
  figuresBox.hidden = windows.size === 0 && batch;
}

function showFigures(list) {
  const seen = new Set();
  for (const f of list) {
    seen.add(f.id);
    const w = windows.get(f.id) || makeWindow(f.id);
    const url = URL.createObjectURL(new Blob([f.svg], { type: "image/svg+xml" }));
    const old = w.url;
    w.url = url;
    w.img.onload = () => { if (old) URL.revokeObjectURL(old); };
    w.img.src = url;
    w.img.width = f.width;
    w.img.height = f.height;
    w.img.alt = f.name;
    w.figure.style.width = f.width + "px";
    w.figure.dataset.name = f.name;
    w.figure.dataset.plots = f.plots.length;
    w.title.textContent = (f.name || "Figure " + f.id) +
      (f.plots.length ? " \u2014 plots: " + f.plots.filter(t => t).join("; ") : "");
    w.texts.textContent = f.texts.join("\n\n");
    placeButtons(w, f.buttons);
  }
  for (const [id, w] of windows) {
    if (!seen.has(id)) { w.figure.remove(); windows.delete(id); }
  }
  arrange();
}

function addLines(lines) {
  const atBottom = linesBox.scrollTop + linesBox.clientHeight >= linesBox.scrollHeight - 4;
  linesBox.append(document.createTextNode(lines.join("\n") + "\n"));
  if (atBottom) linesBox.scrollTop = linesBox.scrollHeight;
}

function showBatch(b) {
  const box = document.getElementById("batch");
  box.hidden = false;
  box.textContent = "Fits done: " + b.done + " of " + b.total + " (" + b.failed + " failed)";
  arrange();
}

function end(message) {
  ended = true;
  document.title = "resmin: ended";
  say(message, true);
  for (const w of windows.values()) for (const el of w.buttons.values()) el.disabled = true;
}

const events = new EventSource("/events" + query);
events.addEventListener("figures", e => showFigures(JSON.parse(e.data).figures));
events.addEventListener("lines", e => addLines(JSON.parse(e.data)));
events.addEventListener("batch", e => showBatch(JSON.parse(e.data)));
events.addEventListener("end", e => {
  const d = JSON.parse(e.data);
  events.close();
  end(d.message + (d.keep ? " The page stays until Ctrl-C in the terminal." : " The page keeps the last figures."));
});
events.onerror = () => {
  if (ended) return;
  events.close();
  end("The connection to the run was lost; the page keeps the last figures.");
};
</script>
</body>
</html>
)PAGE";

}  // namespace cli
