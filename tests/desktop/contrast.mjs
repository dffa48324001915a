// Measures, in the real web view, the contrast of every text shown against
// what is drawn behind it: the colours come from the engine's computed
// styles, turned into sRGB by a canvas, so any colour syntax counts. A text
// on a gradient is measured against each of its stops. Disabled controls,
// drawn faded on purpose, are left out.
const audit = `
const minimum = arguments[0];
const canvas = document.createElement('canvas');
canvas.width = canvas.height = 1;
const ctx = canvas.getContext('2d', { willReadFrequently: true });
const rgba = (css) => {
  ctx.clearRect(0, 0, 1, 1);
  ctx.fillStyle = '#000';
  ctx.fillStyle = css;
  ctx.fillRect(0, 0, 1, 1);
  const d = ctx.getImageData(0, 0, 1, 1).data;
  return [d[0], d[1], d[2], d[3] / 255];
};
const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
const luminance = ([r, g, b]) => {
  const lin = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const ratio = (a, b) => { const x = luminance(a), y = luminance(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
const COLOR = /(?:rgba?|hsla?|oklch|oklab|lab|lch|color)\\([^()]*\\)/g;
// Every backdrop a text may stand on: the layers from the element up to the
// first opaque one (or a gradient), over the web view's white.
function backdrops(element) {
  const layers = [];
  for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.backgroundImage.includes('gradient')) {
      const stops = (style.backgroundImage.match(COLOR) ?? []).map(rgba);
      return stops.map((stop) => layers.reduceRight((under, layer) => over(layer, under), over(stop, [255, 255, 255, 1])));
    }
    const colour = rgba(style.backgroundColor);
    if (colour[3] > 0) layers.push(colour);
    if (colour[3] === 1) break;
  }
  return [layers.reduceRight((under, layer) => over(layer, under), [255, 255, 255, 1])];
}
const faded = (element) => {
  for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
    if (node.matches(':disabled') || Number(getComputedStyle(node).opacity) < 1) return true;
  }
  return false;
};
const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility === 'visible';
const found = [];
const check = (element, text, colour) => {
  for (const backdrop of backdrops(element)) {
    const measured = ratio(over(colour, backdrop), backdrop);
    if (measured < minimum) {
      found.push({ text: text.slice(0, 60), ratio: Math.round(measured * 100) / 100, colour: colour.join(','), backdrop: backdrop.join(',') });
      return;
    }
  }
};
for (const element of document.body.querySelectorAll('*')) {
  if (!shown(element) || faded(element)) continue;
  const own = [...element.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
  if (own) check(element, own, rgba(getComputedStyle(element).color));
  if ((element.tagName === 'INPUT' || element.tagName === 'SELECT') && element.type !== 'checkbox') {
    if (element.value) check(element, element.value, rgba(getComputedStyle(element).color));
    else if (element.placeholder) check(element, element.placeholder, rgba(getComputedStyle(element, '::placeholder').color));
  }
}
return found;
`;

// The texts that read at less than `minimum`:1, with what was measured.
export const lowContrastTexts = (desktop, minimum = 4.5) => desktop.script(audit, minimum);
