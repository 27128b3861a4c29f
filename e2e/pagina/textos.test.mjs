import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const RAIZ = process.env.VANTREL_RAIZ || path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

const { TEXTOS, idiomaDelSistema, megas, megasEnteros } = await import(pathToFileURL(path.join(RAIZ, "src/textos.js")));

test("both tables hold the same keys with entries of the same kind", () => {
  assert.deepEqual(Object.keys(TEXTOS.es).sort(), Object.keys(TEXTOS.en).sort());
  for (const clave of Object.keys(TEXTOS.es)) {
    assert.equal(typeof TEXTOS.es[clave], typeof TEXTOS.en[clave], clave);
  }
  assert.deepEqual(Object.keys(TEXTOS.es.formatos), ["component", "vst3", "clap"]);
  assert.deepEqual(TEXTOS.es.formatos, TEXTOS.en.formatos);
});

test("operations in progress end with the ellipsis character, never three points", () => {
  for (const tabla of [TEXTOS.es, TEXTOS.en]) {
    for (const [clave, texto] of Object.entries(tabla)) {
      if (typeof texto === "string") assert.ok(!texto.includes("..."), clave);
    }
  }
  assert.equal(TEXTOS.es.esperando.at(-1), "…");
});

test("the system language: every Spanish variant gives es, anything else en", () => {
  for (const [informado, esperado] of [
    ["es-CO", "es"],
    ["ES", "es"],
    ["es", "es"],
    ["es-ES", "es"],
    ["en-US", "en"],
    ["pt-BR", "en"],
    ["", "en"],
    [null, "en"],
  ]) {
    assert.equal(idiomaDelSistema(informado), esperado, String(informado));
  }
});

test("update figures: one decimal megabyte in each language's number format", () => {
  assert.equal(TEXTOS.es.actCifras(3565158, 12582912), "3,4 de 12,0 MB");
  assert.equal(TEXTOS.en.actCifras(3565158, 12582912), "3.4 of 12.0 MB");
  assert.equal(TEXTOS.es.actCifras(3565158, null), "3,4 MB");
  assert.equal(TEXTOS.en.actCifras(3565158, 0), "3.4 MB");
  assert.equal(TEXTOS.es.actCifras(3565158), "3,4 MB");
  // Spanish groups only from five integer digits on; English always groups.
  const mb = 1048576;
  assert.equal(megas(1234 * mb, "es"), "1234,0");
  assert.equal(megas(12345 * mb, "es"), "12.345,0");
  assert.equal(megas(1234 * mb, "en"), "1,234.0");
  assert.equal(megas(123 * mb, "en"), "123.0");
  assert.equal(megas(0, "es"), "0,0");
});

test("card sizes: whole megabytes, halves rounded up, no grouping", () => {
  assert.equal(megasEnteros(2621440), "3");
  assert.equal(megasEnteros(15728640), "15");
  assert.equal(megasEnteros(2621439), "2");
  assert.equal(megasEnteros(12345 * 1048576), "12345");
  assert.equal(TEXTOS.es.versionDisponible("1.3.0", megasEnteros(15728640)), "Versión 1.3.0 · 15 MB");
  assert.equal(TEXTOS.en.versionDesfasada("1.2.0, 1.3.0", "1.3.0"), "Version 1.2.0, 1.3.0 · 1.3.0 available");
});
