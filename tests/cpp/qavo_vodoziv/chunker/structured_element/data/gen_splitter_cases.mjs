// Generates splitter_cases.json: random ASCII texts split by the JavaScript port of the
// recursive character splitter, used as a differential oracle for our splitter.
// Run: npm install @langchain/textsplitters @langchain/core (in a scratch folder), then
//   NODE_PATH=<scratch>/node_modules node gen_splitter_cases.mjs > splitter_cases.json
// Texts avoid runs of three line feeds (the port splits at overlapping separator matches
// where the reference splits at non-overlapping ones) and every separator list ends with "".
import { createRequire } from "module";
const require = createRequire(process.env.NODE_PATH + "/");
const { RecursiveCharacterTextSplitter } = require("@langchain/textsplitters");

let seed = 20261212;
function rnd() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
function pick(a) { return a[Math.floor(rnd() * a.length)]; }

const words = ["a", "ab", "abc", "lorem", "ipsum", "dolor", "x", "sit", "amet", "Q", "longerwordhere"];
const glue = [" ", " ", " ", " ", ". ", ", ", "! ", "? ", "\n", "\n\n", "\n# ", "\n## ", "  ", " \t"];
const separatorLists = [
  ["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""],
  ["\n\n", "\n", " ", ""],
  ["\n", ""],
  [". ", " ", ""],
  [""],
];

function randomText() {
  const n = 1 + Math.floor(rnd() * 120);
  let t = rnd() < 0.3 ? pick(glue) : "";
  for (let i = 0; i < n; i++) t += pick(words) + pick(glue);
  while (t.includes("\n\n\n")) t = t.replace("\n\n\n", "\n\n");
  return t;
}

const cases = [];
for (let i = 0; i < 400; i++) {
  const text = randomText();
  const separators = pick(separatorLists);
  const chunk_size = 3 + Math.floor(rnd() * 80);
  const chunk_overlap = Math.floor(rnd() * Math.min(chunk_size, 30));
  const splitter = new RecursiveCharacterTextSplitter({ separators, chunkSize: chunk_size, chunkOverlap: chunk_overlap });
  const pieces = await splitter.splitText(text);
  cases.push({ text, separators, chunk_size, chunk_overlap, pieces });
}
process.stdout.write(JSON.stringify(cases) + "\n");
