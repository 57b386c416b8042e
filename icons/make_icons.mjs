// Draws the application logo and writes the icon set next to this script: RGBA PNG files of
// 32 x 32, 128 x 128 and 128 x 128 at double resolution (256 x 256), and a Windows icon file
// holding PNG images of 16, 32, 48 and 256 pixels. The mark is a calm teal tile holding a ring
// with a short stroke through its lower right, drawn from shapes at every size (not scaled from
// one bitmap) so that the small icons stay sharp. The output is the same bytes on every run; the
// files are committed and this script only needs running when the mark changes.
//
//   node icons/make_icons.mjs

import { writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));

const tile = [0x2e, 0x6e, 0x7e];
const mark = [0xf2, 0xf4, 0xf6];

// Samples per pixel side: 4 x 4 gives smooth edges without a rasteriser.
const SUPERSAMPLE = 4;

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) {
      crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
    }
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // colour type: RGBA
  // Each scan line starts with its filter type; 0 leaves the bytes as they are.
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Shapes in a unit square, y downwards; each answers whether a point lies inside.
function inRoundedSquare(x, y) {
  const inset = 0.04;
  const radius = 0.22;
  const qx = Math.max(Math.abs(x - 0.5) - (0.5 - inset - radius), 0);
  const qy = Math.max(Math.abs(y - 0.5) - (0.5 - inset - radius), 0);
  return Math.hypot(qx, qy) <= radius;
}

function inRing(x, y) {
  const distance = Math.hypot(x - 0.47, y - 0.47);
  return distance >= 0.17 && distance <= 0.27;
}

function inStroke(x, y) {
  // A segment with round ends, from inside the ring out past its lower right.
  const [ax, ay, bx, by] = [0.56, 0.56, 0.76, 0.76];
  const t = Math.min(Math.max(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2), 0), 1);
  return Math.hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) <= 0.05;
}

function draw(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const samples = SUPERSAMPLE * SUPERSAMPLE;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let tileHits = 0;
      let markHits = 0;
      for (let sy = 0; sy < SUPERSAMPLE; sy++) {
        for (let sx = 0; sx < SUPERSAMPLE; sx++) {
          const x = (px + (sx + 0.5) / SUPERSAMPLE) / size;
          const y = (py + (sy + 0.5) / SUPERSAMPLE) / size;
          if (inRoundedSquare(x, y)) {
            tileHits++;
            if (inRing(x, y) || inStroke(x, y)) {
              markHits++;
            }
          }
        }
      }
      const offset = (py * size + px) * 4;
      if (tileHits === 0) {
        continue;
      }
      // The mark lies inside the tile, so its share of the covered samples blends the two colours.
      const share = markHits / tileHits;
      for (let channel = 0; channel < 3; channel++) {
        rgba[offset + channel] = Math.round(tile[channel] * (1 - share) + mark[channel] * share);
      }
      rgba[offset + 3] = Math.round((255 * tileHits) / samples);
    }
  }
  return rgba;
}

// A Windows icon file: a directory of entries, each a whole PNG file. A width or height of 256
// is written as 0, as the format has one byte for it.
function ico(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0); // reserved
  header.writeUInt16LE(1, 2); // type: icon
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = header.length + 16 * images.length;
  for (const { size, bytes } of images) {
    const entry = Buffer.alloc(16);
    entry[0] = size % 256;
    entry[1] = size % 256;
    entry[2] = 0; // no palette
    entry[3] = 0; // reserved
    entry.writeUInt16LE(1, 4); // colour planes
    entry.writeUInt16LE(32, 6); // bits per pixel
    entry.writeUInt32LE(bytes.length, 8);
    entry.writeUInt32LE(offset, 12);
    entries.push(entry);
    offset += bytes.length;
  }
  return Buffer.concat([header, ...entries, ...images.map((image) => image.bytes)]);
}

const drawn = new Map([16, 32, 48, 128, 256].map((size) => [size, png(size, draw(size))]));
const pngFiles = [
  ["32x32.png", 32],
  ["128x128.png", 128],
  ["128x128@2x.png", 256],
];
for (const [name, size] of pngFiles) {
  writeFileSync(path.join(here, name), drawn.get(size));
}
writeFileSync(path.join(here, "icon.ico"), ico([16, 32, 48, 256].map((size) => ({ size, bytes: drawn.get(size) }))));
