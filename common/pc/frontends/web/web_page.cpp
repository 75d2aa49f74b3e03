#include "pc/frontends/web/web_page.h"

namespace pc::web {

namespace {

// The canvas is the 640x400 picture itself; the style stretches it to 4:3
// by nearest neighbour, as the window does, so every pixel keeps its colour.
// The cursor is a box over the canvas, blinking every 8 frames of 70 Hz.
constexpr std::string_view page = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>virtual PC</title>
<meta name="referrer" content="no-referrer">
<style>
html,body{margin:0;background:#000;color:#ccc;font:14px sans-serif;height:100%}
#wrap{position:relative;margin:0 auto;width:min(100vw,calc((100vh - 2.2em)*4/3));aspect-ratio:4/3}
#screen{display:block;width:100%;height:100%;image-rendering:pixelated;image-rendering:crisp-edges}
#cursor{position:absolute;display:none;width:1.25%;height:0.5%;animation:blink 0.2286s step-end infinite}
@keyframes blink{50%{visibility:hidden}}
#bar{display:flex;justify-content:center;align-items:center;gap:1em;padding:0.3em;height:1.6em;box-sizing:border-box}
#shot{font:inherit;font-size:12px;padding:0 0.6em}
</style></head><body>
<div id="wrap"><canvas id="screen" width="640" height="400" tabindex="0"></canvas><div id="cursor"></div></div>
<div id="bar"><span id="status">Connecting to the machine...</span>
<button id="shot" title="The whole screen as a PNG (Ctrl-F5)">Screenshot</button></div>
<script>
"use strict";
const canvas = document.getElementById("screen"), cursorBox = document.getElementById("cursor");
const statusLine = document.getElementById("status");
const ctx = canvas.getContext("2d", {alpha: false});
const img = ctx.createImageData(640, 400), px = img.data;
const dac = new Uint8Array(768), attr = new Uint8Array(48);
const text = new Uint16Array(2000), frame = new Uint8Array(64000);
let glyphs = new Uint8Array(4096), textMode = true, cols = 80, drives = false, ended = false, pending = false;
let cursor = {shown: false, col: 0, row: 0};
const token = new URLSearchParams(location.search).get("t") || "";
const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws?t=" + encodeURIComponent(token));
ws.binaryType = "arraybuffer";

// The status line: what the page is, or for a few seconds a notice (what a
// host key did).
let said = "", noticeTimer = 0;
function say(s) { said = s; if (!noticeTimer) statusLine.textContent = s; }
function notice(s) {
  clearTimeout(noticeTimer);
  statusLine.textContent = s;
  noticeTimer = setTimeout(() => { noticeTimer = 0; statusLine.textContent = said; }, 3000);
}
// The screenshot: the same PNG the window's Ctrl-F5 writes, downloaded.
function screenshot() {
  const a = document.createElement("a");
  a.href = "/shot.png?t=" + encodeURIComponent(token);
  a.download = "";
  document.body.appendChild(a);
  a.click();
  a.remove();
  notice("Screenshot downloaded");
  canvas.focus();
}
document.getElementById("shot").addEventListener("click", screenshot);
function put(o, r, g, b) { px[o] = r; px[o + 1] = g; px[o + 2] = b; px[o + 3] = 255; }
// 40 or 80 cells a row: in the 40-column modes each glyph column is drawn twice.
function drawCell(i) {
  if (i >= cols * 25) return;
  const cell = text[i], row = (i / cols) | 0, col = i % cols, w = 640 / cols / 8;
  const f = ((cell >> 8) & 15) * 3, b = ((cell >> 12) & 7) * 3, g = (cell & 255) * 16;
  for (let y = 0; y < 16; y++) {
    const bits = glyphs[g + y];
    let o = ((row * 16 + y) * 640 + col * 8 * w) * 4;
    for (let x = 0; x < 8 * w; x++, o += 4) {
      const c = bits & (0x80 >> ((x / w) | 0)) ? f : b;
      put(o, attr[c], attr[c + 1], attr[c + 2]);
    }
  }
}
function drawRow(y) {
  let o = y * 2 * 640 * 4;
  for (let x = 0; x < 320; x++) {
    const c = frame[y * 320 + x] * 3, r = dac[c], g = dac[c + 1], b = dac[c + 2];
    put(o, r, g, b); put(o + 4, r, g, b); put(o + 2560, r, g, b); put(o + 2564, r, g, b);
    o += 8;
  }
}
function drawAll() {
  if (textMode) for (let i = 0; i < cols * 25; i++) drawCell(i);
  else for (let y = 0; y < 200; y++) drawRow(y);
}
function placeCursor() {
  if (!textMode || !cursor.shown) { cursorBox.style.display = "none"; return; }
  const f = ((text[cursor.row * cols + cursor.col] >> 8) & 15) * 3;
  cursorBox.style.background = "rgb(" + attr[f] + "," + attr[f + 1] + "," + attr[f + 2] + ")";
  cursorBox.style.left = (cursor.col * 640 / cols / 6.4) + "%";
  cursorBox.style.width = (640 / cols / 6.4) + "%";
  cursorBox.style.top = ((cursor.row * 16 + 13) / 4) + "%";
  cursorBox.style.display = "block";
}
function flush() {
  pending = false;
  ctx.putImageData(img, 0, 0);
  placeCursor();
}
function changed() {
  if (!pending) { pending = true; queueMicrotask(flush); }
}
function end(why) {
  if (ended) return;
  ended = true;
  cursorBox.style.display = "none";
  say(why);
}
ws.onmessage = (e) => {
  const m = new Uint8Array(e.data), v = new DataView(e.data);
  switch (m[0]) {
  case 1: glyphs = m.slice(1, 4097); if (textMode) drawAll(); break;
  case 2: dac.set(m.subarray(1, 769)); attr.set(m.subarray(769, 817)); drawAll(); break;
  case 3: textMode = m[2] !== 0; cols = (m[1] & 0x7f) <= 1 ? 40 : 80; drawAll(); break;
  case 4:
    for (let at = 1; at + 4 <= m.length;) {
      const first = v.getUint16(at, true), n = v.getUint16(at + 2, true);
      for (let i = 0; i < n; i++) { text[first + i] = v.getUint16(at + 4 + 2 * i, true); drawCell(first + i); }
      at += 4 + 2 * n;
    }
    break;
  case 5: {
    const first = v.getUint16(1, true), n = v.getUint16(3, true);
    frame.set(m.subarray(5, 5 + n * 320), first * 320);
    for (let y = first; y < first + n; y++) drawRow(y);
    break;
  }
  case 6: cursor = {shown: m[1] !== 0, col: m[2], row: m[3]}; break;
  case 7:
    drives = m[1] === 0;
    say(drives ? "This page drives the machine's keyboard. Ctrl-] ends the machine."
               : "Another page drives the keyboard: this one watches.");
    break;
  case 8: end("The machine has ended."); ws.close(); break;
  case 9: notice(new TextDecoder().decode(m.subarray(1))); break;
  }
  changed();
};
ws.onclose = () => end("The connection to the machine is closed.");
ws.onerror = () => end("The connection to the machine failed.");

const held = new Set();
function mods(e) {
  let s = "";
  if (e.ctrlKey) s += "c";
  if (e.altKey) s += "a";
  if (e.shiftKey) s += "s";
  if (e.metaKey) s += "m";
  if (e.getModifierState && e.getModifierState("NumLock")) s += "N";
  if (e.getModifierState && e.getModifierState("CapsLock")) s += "C";
  return s || "-";
}
function key(e, down) {
  if (e.code === "F5" && e.ctrlKey && !e.altKey && !e.shiftKey && !e.metaKey) {
    e.preventDefault(); // the host's screenshot key, not the browser's reload
    if (down && !e.repeat) screenshot();
    return;
  }
  if (ended || !drives || ws.readyState !== WebSocket.OPEN || !e.code) return;
  e.preventDefault();
  if (down) held.add(e.code); else if (!held.delete(e.code)) return;
  ws.send((down ? "d " : "u ") + (e.repeat ? "1 " : "0 ") + mods(e) + " " + e.code);
}
document.addEventListener("keydown", (e) => key(e, true));
document.addEventListener("keyup", (e) => key(e, false));
// The mouse: over the picture the PC's pointer goes where the page's is; a
// click locks the pointer to the page, whose motion then moves the PC's
// (the browser's Esc lets it go).
let buttonsHeld = 0;
function sendMouse(s) {
  if (!ended && drives && ws.readyState === WebSocket.OPEN) ws.send(s);
}
function buttons(e) {
  if ((e.buttons & 7) === buttonsHeld) return;
  buttonsHeld = e.buttons & 7;
  sendMouse("B " + buttonsHeld);
}
canvas.addEventListener("pointermove", (e) => {
  if (document.pointerLockElement === canvas) {
    sendMouse("r " + e.movementX + " " + e.movementY + " " + canvas.clientWidth);
  } else {
    const r = canvas.getBoundingClientRect(), at = (v) => Math.min(Math.max(v, 0), 1).toFixed(5);
    sendMouse("p " + at((e.clientX - r.left) / r.width) + " " + at((e.clientY - r.top) / r.height));
  }
  buttons(e);
});
canvas.addEventListener("pointerdown", (e) => {
  e.preventDefault();
  canvas.focus();
  if (document.pointerLockElement !== canvas && canvas.requestPointerLock) {
    const lock = canvas.requestPointerLock();
    if (lock && lock.catch) lock.catch(() => {});
  }
  buttons(e);
});
canvas.addEventListener("pointerup", buttons);
canvas.addEventListener("contextmenu", (e) => e.preventDefault());
window.addEventListener("blur", () => {
  if ((held.size || buttonsHeld) && !ended && ws.readyState === WebSocket.OPEN) ws.send("b");
  held.clear();
  buttonsHeld = 0;
});
canvas.focus();
</script></body></html>
)PAGE";

} // namespace

std::string_view page_html() {
    return page;
}

} // namespace pc::web
