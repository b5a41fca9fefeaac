// fflate's minified build: in the page and the import's worker it keeps its
// functions on `self.fflate`; loaded by Node (the unit tests) it is a CommonJS
// module whose default export holds them.
import * as vendored from '../vendor/fflate.min.js';

const fflate = globalThis.fflate ?? vendored.default;
export const { unzipSync, zipSync, strFromU8, strToU8 } = fflate;
