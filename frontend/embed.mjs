// Turns the built page into a C++ source file that carries it inside the executable: every file
// of dist/ as one Brotli stream under its absolute path ("/index.html", "/assets/..."), a
// perfect hash over those paths, and the hash of the built script for the page's security
// policy. The lookup that reads the table is src/assets/assets.cpp; the two must hash alike.
//
//   node embed.mjs <output.cpp> [dist-dir]

import { createHash } from "node:crypto";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const [output, distArgument] = process.argv.slice(2);
if (output === undefined) {
  console.error("usage: node embed.mjs <output.cpp> [dist-dir]");
  process.exit(2);
}
const dist = path.resolve(distArgument ?? path.join(here, "dist"));

async function listFiles(folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) {
      found.push(...(await listFiles(full)));
    } else if (entry.isFile()) {
      found.push(full);
    }
  }
  return found;
}

// 32-bit FNV-1a over the key's bytes, started from a seed, then a murmur3 finaliser: the same
// arithmetic as the lookup in C++ (unsigned 32-bit, wrapping).
function hashKey(key, seed) {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (const byte of Buffer.from(key, "utf8")) {
    h = Math.imul(h ^ byte, 0x01000193) >>> 0;
  }
  return mix(h);
}

function mix(value) {
  let h = value >>> 0;
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35) >>> 0;
  return (h ^ (h >>> 16)) >>> 0;
}

// Hash and displace: a key's hash picks its bucket, and the bucket's displacement moves all of
// its keys to free slots. Buckets are placed largest first, while free slots are plentiful.
// A lookup hashes the key once, reads one displacement and compares one entry.
function perfectHash(keys) {
  const slotCount = keys.length;
  const bucketCount = Math.max(1, Math.ceil(keys.length / 2));
  const displacementLimit = 1 << 20;
  for (let seed = 0; seed < 1000; seed++) {
    const hashes = keys.map((key) => hashKey(key, seed));
    const buckets = Array.from({ length: bucketCount }, () => []);
    hashes.forEach((h, index) => buckets[h % bucketCount].push(index));
    const order = [...buckets.keys()].sort((a, b) => buckets[b].length - buckets[a].length || a - b);
    const slots = new Array(slotCount).fill(-1);
    const displacements = new Array(bucketCount).fill(0);
    let placedAll = true;
    for (const bucket of order) {
      const members = buckets[bucket];
      if (members.length === 0) {
        continue;
      }
      let placed = false;
      for (let displacement = 0; displacement < displacementLimit && !placed; displacement++) {
        const wanted = members.map((index) => mix(hashes[index] ^ displacement) % slotCount);
        if (new Set(wanted).size === wanted.length && wanted.every((slot) => slots[slot] === -1)) {
          wanted.forEach((slot, i) => (slots[slot] = members[i]));
          displacements[bucket] = displacement;
          placed = true;
        }
      }
      if (!placed) {
        placedAll = false;
        break;
      }
    }
    if (placedAll) {
      return { seed, displacements, slots };
    }
  }
  throw new Error("No perfect hash found for the asset paths.");
}

function compress(bytes, key) {
  const text = /\.(html|js|css|json|svg)$/.test(key);
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: text ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// Bytes as a C++ string literal: printable characters as they are, everything else as
// three-digit octal escapes, which (unlike hex escapes) never swallow the character after them.
function literal(bytes) {
  const lines = [];
  let line = "";
  for (const byte of bytes) {
    const printable = byte >= 0x20 && byte < 0x7f && byte !== 0x22 && byte !== 0x5c && byte !== 0x3f;
    line += printable ? String.fromCharCode(byte) : "\\" + byte.toString(8).padStart(3, "0");
    if (line.length >= 96) {
      lines.push(`"${line}"`);
      line = "";
    }
  }
  if (line.length > 0 || lines.length === 0) {
    lines.push(`"${line}"`);
  }
  return lines.join("\n    ");
}

function cppString(text) {
  if (!/^[\x20-\x7e]*$/.test(text) || /["\\?]/.test(text)) {
    return literal(Buffer.from(text, "utf8"));
  }
  return `"${text}"`;
}

const files = (await listFiles(dist)).sort();
const keys = files.map((file) => "/" + path.relative(dist, file).split(path.sep).join("/"));
if (!keys.includes("/index.html")) {
  throw new Error(`${dist} holds no index.html: build the front end first.`);
}
const scripts = keys.filter((key) => /^\/assets\/index-[A-Za-z0-9]+\.js$/.test(key));
if (scripts.length !== 1) {
  throw new Error(`${dist} must hold exactly one built script, found ${scripts.length}.`);
}

const contents = await Promise.all(files.map((file) => readFile(file)));
const scriptBytes = contents[keys.indexOf(scripts[0])];
const scriptHash = `'sha256-${createHash("sha256").update(scriptBytes).digest("base64")}'`;
const { seed, displacements, slots } = perfectHash(keys);

const blobs = [];
const entries = [];
let packed = 0;
slots.forEach((index, slot) => {
  const compressed = compress(contents[index], keys[index]);
  packed += compressed.length;
  blobs.push(`// ${keys[index].replace(/[^A-Za-z0-9._/-]/g, "_")}\nconstexpr char k_file_${slot}[] =\n    ${literal(compressed)};`);
  entries.push(
    `    {${cppString(keys[index])}, {k_file_${slot}, sizeof k_file_${slot} - 1}, ${contents[index].length}},`,
  );
});

const source = `// Generated by frontend/embed.mjs from the built front end. Do not edit: rebuild instead.

#include "assets/asset_table.hpp"

namespace quorvane::assets {

namespace {

${blobs.join("\n\n")}

constexpr EmbeddedFile k_files[] = {
${entries.join("\n")}
};

constexpr std::uint32_t k_displacements[] = {${displacements.join(", ")}};

}  // namespace

constinit const EmbeddedTable embedded_table{
    .files = k_files,
    .displacements = k_displacements,
    .seed = ${seed}u,
    .script_hash = ${cppString(scriptHash)},
};

}  // namespace quorvane::assets
`;

await mkdir(path.dirname(path.resolve(output)), { recursive: true });
await writeFile(output, source);
const plain = contents.reduce((sum, bytes) => sum + bytes.length, 0);
console.log(`embedded ${keys.length} files, ${plain} bytes, ${packed} compressed, into ${output}`);
