// Draws the logo mark into logo.png beside this file: 192×192, an 8-bit palette whose first entry
// is transparent and whose other entries run from light grey to black, so edge pixels are grey.
// Run with `node src/assets/make-logo.mjs`; the output is committed.
import { writeFileSync } from 'node:fs'
import { crc32, deflateSync } from 'node:zlib'

const SIZE = 192
const LEVELS = 44 // palette entries besides the transparent one: 45 in all
const SAMPLES = 8 // sub-samples per pixel edge for the coverage of slanted edges

// The mark, y growing downwards: an arch of 24 px strokes (104 px wide, 56 px open inside) whose
// legs end in 45° cuts falling to the right, with a triangle over the bar's right half that rises
// 28 px on the centre line and falls at 45° to the right leg's outer edge. 104 × 132 px, centred
// across, 4 px above the middle.
const centre = SIZE / 2
const left = centre - 52
const right = centre + 52
const top = centre - 4 - 66 + 28 // top of the bar; the apex lies 28 px higher
const stroke = 24
const legCut = top + 80 // where a leg's cut begins on its left edge
const outline = [
  [left, top],
  [centre, top],
  [centre, top - 28],
  [right, top + stroke],
  [right, legCut + stroke],
  [right - stroke, legCut],
  [right - stroke, top + stroke],
  [left + stroke, top + stroke],
  [left + stroke, legCut + stroke],
  [left, legCut],
]

function inside(x, y) {
  let crossings = 0
  for (let i = 0, j = outline.length - 1; i < outline.length; j = i++) {
    const [xi, yi] = outline[i]
    const [xj, yj] = outline[j]
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) crossings++
  }
  return crossings % 2 === 1
}

function coverage(px, py) {
  let hits = 0
  for (let sy = 0; sy < SAMPLES; sy++)
    for (let sx = 0; sx < SAMPLES; sx++)
      if (inside(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)) hits++
  return hits / (SAMPLES * SAMPLES)
}

// Entry k (1..LEVELS) is the grey of coverage k/LEVELS over white; entry LEVELS is black.
const palette = Buffer.alloc(3 * (LEVELS + 1))
for (let k = 1; k <= LEVELS; k++) palette.fill(Math.round(255 * (1 - k / LEVELS)), 3 * k, 3 * k + 3)

const rows = Buffer.alloc(SIZE * (SIZE + 1))
for (let y = 0; y < SIZE; y++) {
  rows[y * (SIZE + 1)] = 0 // filter type: none
  for (let x = 0; x < SIZE; x++) rows[y * (SIZE + 1) + 1 + x] = Math.round(coverage(x, y) * LEVELS)
}

function chunk(type, data) {
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([length, body, crc])
}

const header = Buffer.alloc(13)
header.writeUInt32BE(SIZE, 0)
header.writeUInt32BE(SIZE, 4)
header[8] = 8 // bit depth
header[9] = 3 // colour type: palette

const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('PLTE', palette),
  chunk('tRNS', Buffer.from([0])),
  chunk('IDAT', deflateSync(rows, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
])
writeFileSync(new URL('./logo.png', import.meta.url), png)
console.log(`logo.png: ${png.length} bytes`)
