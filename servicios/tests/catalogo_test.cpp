// Account, releases, tickets, packages, artwork, terms consent and the web site's pages.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <map>
#include <set>

#include "apoyo.h"

namespace prueba {
namespace {

// Each test gets its own service process, client and session for the default account, and all of
// these are rebuilt per test. The members are initialised in declaration order, so `c` needs `s`
// to exist first and `auth` needs `lucia`.
class Catalogo : public ::testing::Test {
 protected:
  Servicios s;
  httplib::Client c = s.cliente();
  Json lucia = sesion(c);
  httplib::Headers auth = portador(lucia["acceso"]);
};

TEST_F(Catalogo, LaCuentaDeLuciaTraeSusProductosConImagenYConsentimiento) {
  auto r = c.Get("/me", auth);
  ASSERT_EQ(r->status, 200);
  // A substring check rather than equality, so a charset parameter after the media type still
  // passes.
  EXPECT_NE(r->get_header_value("Content-Type").find("application/json"), std::string::npos);
  auto me = cuerpo_json(r);
  EXPECT_EQ(me["usuario"]["correo"], "lucia@vantrel.test");
  EXPECT_EQ(me["usuario"]["idioma"], "es");
  EXPECT_EQ(me["consentimientos"]["licencia"], false);
  ASSERT_GE(me["licencias"].size(), 3u);
  std::vector<std::string> ids;
  for (auto& l : me["licencias"]) {
    ids.push_back(l["producto_id"]);
    EXPECT_FALSE(l["producto"].get<std::string>().empty());
    // The artwork is an absolute address served by the same program: an 800 x 360 PNG.
    std::string imagen = l["imagen"];
    // `rfind(x, 0) == 0` is a prefix test: the artwork address must begin with this instance's
    // base followed by a slash.
    ASSERT_EQ(imagen.rfind(s.base() + "/", 0), 0u) << imagen;
    // Cutting off the base leaves the path, which the client already bound to that base can fetch.
    auto png = c.Get(imagen.substr(s.base().size()).c_str());
    ASSERT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // At least 25 bytes, so the reads at offsets 16 to 23 below stay inside the body.
    ASSERT_GT(png->body.size(), 24u);
    EXPECT_EQ(png->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    // Reads four bytes as a big-endian number. By the PNG layout, the width sits at 16 (8
    // signature bytes, then 4 of chunk length and 4 of chunk type) and the height at 20.
    auto be32 = [&](std::size_t i) {
      // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending before they
      // are shifted.
      auto b = [&](std::size_t k) { return static_cast<unsigned char>(png->body[k]); };
      return b(i) << 24 | b(i + 1) << 16 | b(i + 2) << 8 | b(i + 3);
    };
    EXPECT_EQ(be32(16), 800u);
    EXPECT_EQ(be32(20), 360u);
  }
  // The order is checked too, not just the members: licences come back as eco, bruma, faro.
  EXPECT_EQ(ids, (std::vector<std::string>{"eco", "bruma", "faro"}));

  // An account without products still gets an array, not a missing field or null, and its own
  // language.
  auto sam = cuerpo_json(c.Get("/me", portador(sesion(c, "sam@vantrel.test")["acceso"])));
  EXPECT_EQ(sam["usuario"]["idioma"], "en");
  EXPECT_TRUE(sam["licencias"].is_array());
  EXPECT_TRUE(sam["licencias"].empty());
}

TEST_F(Catalogo, LosLanzamientosVienenDelMasNuevoAlMasViejo) {
  auto eco = cuerpo_json(c.Get("/productos/eco/lanzamientos", auth));
  std::vector<std::string> linux;
  for (auto& l : eco["lanzamientos"]) {
    // A release id is product, version and platform joined by hyphens, e.g. "eco-1.3.0-linux".
    EXPECT_EQ(l["id"],
              "eco-" + l["version"].get<std::string>() + "-" + l["plataforma"].get<std::string>());
    EXPECT_TRUE(l["bytes"].is_number_unsigned());
    if (l["plataforma"] == "linux") linux.push_back(l["version"]);
  }
  // Linux releases are kept in listing order, so this fixes newest first: 1.3.0 before 1.2.0.
  EXPECT_EQ(linux, (std::vector<std::string>{"1.3.0", "1.2.0"}));

  // A set, so neither order nor repeated platforms matter here, only that bruma has no linux
  // build.
  std::set<std::string> plataformas;
  auto bruma = cuerpo_json(c.Get("/productos/bruma/lanzamientos", auth));
  for (auto& l : bruma["lanzamientos"]) plataformas.insert(l["plataforma"]);
  EXPECT_EQ(plataformas, (std::set<std::string>{"windows", "macos"}));
}

TEST_F(Catalogo, CadaPaqueteCoincideConSuBilleteYTraeLosElementosEsperados) {
  for (std::string producto : {"eco", "bruma", "faro"}) {
    auto lista = cuerpo_json(c.Get(("/productos/" + producto + "/lanzamientos").c_str(), auth));
    for (auto& l : lista["lanzamientos"]) {
      std::string id = l["id"];
      auto t =
          c.Post(("/lanzamientos/" + id + "/descarga").c_str(), auth, "{}", "application/json");
      ASSERT_EQ(t->status, 200) << id;
      auto billete = cuerpo_json(t);
      std::string url = billete["url"];
      // The ticket names a package path derived only from the release id, e.g.
      // /paquetes/eco-1.3.0-linux.zip.
      EXPECT_EQ(url, s.base() + "/paquetes/" + id + ".zip");
      auto p = c.Get(url.substr(s.base().size()).c_str());  // plain GET, no authorisation
      ASSERT_EQ(p->status, 200) << id;
      // Header, ticket and listing must all agree with the bytes actually received, and the
      // ticket's hash must match them.
      EXPECT_EQ(p->get_header_value("Content-Length"), std::to_string(p->body.size()));
      EXPECT_EQ(billete["bytes"], p->body.size());
      EXPECT_EQ(l["bytes"], p->body.size());
      EXPECT_EQ(billete["sha256"], sha256_hex(p->body));

      // Read it back with libzip: top-level items and the bundle's version.
      zip_error_t err;
      zip_error_init(&err);
      // The last-but-one argument 0 tells libzip not to free the buffer; it stays owned by `p`,
      // which outlives `z`.
      zip_source_t* fuente = zip_source_buffer_create(p->body.data(), p->body.size(), 0, &err);
      zip_t* z = zip_open_from_source(fuente, ZIP_CHECKCONS | ZIP_RDONLY, &err);
      ASSERT_NE(z, nullptr) << id;
      // The bundle name is the product id with its first letter upper-cased: "eco" becomes "Eco".
      std::string nombre(1, static_cast<char>(std::toupper(producto[0])));
      nombre += producto.substr(1);
      std::vector<std::string> items;
      std::string moduleinfo;
      for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        std::string e = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        // The top-level item is the entry name up to its first slash; a name without one, such as
        // LEEME.txt, stays whole.
        std::string item = e.substr(0, e.find('/'));
        // Only consecutive repeats are merged, so the expected list below requires each bundle's
        // entries to be adjacent and the bundles to come in this order.
        if (items.empty() || items.back() != item) items.push_back(item);
        if (e == nombre + ".vst3/Contents/Resources/moduleinfo.json") {
          zip_stat_t st;
          zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
          moduleinfo.resize(st.size);
          zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
          // The whole entry is read in one call; a short read fails the test.
          ASSERT_EQ(zip_fread(f, moduleinfo.data(), st.size), static_cast<zip_int64_t>(st.size));
          zip_fclose(f);
        }
      }
      zip_close(z);
      EXPECT_EQ(items, (std::vector<std::string>{nombre + ".vst3", nombre + ".clap",
                                                 nombre + ".component", "LEEME.txt"}))
          << id;
      ASSERT_FALSE(moduleinfo.empty()) << id;
      // The bundle's own metadata must carry the same version string as the release listing.
      EXPECT_EQ(Json::parse(moduleinfo)["Version"], l["version"]) << id;
    }
  }
}

TEST_F(Catalogo, LaApiProtegidaPideUnPortadorValido) {
  struct Caso {
    const char* metodo;
    const char* ruta;
  } casos[] = {{"GET", "/me"},
               {"POST", "/me/licencia"},
               {"GET", "/productos/eco/lanzamientos"},
               {"POST", "/lanzamientos/eco-1.3.0-linux/descarga"}};
  // No header, an unknown token, an empty token and a non-Bearer scheme.
  std::vector<httplib::Headers> malos = {
      {}, portador("desconocido"), portador(""), {{"Authorization", "Basic abc"}}};
  for (auto& k : casos) {
    for (auto& h : malos) {
      // POSTs send a valid body, so the rejection can only come from the Authorization header.
      auto r = std::string(k.metodo) == "GET"
                   ? c.Get(k.ruta, h)
                   : c.Post(k.ruta, h, R"({"idioma":"es"})", "application/json");
      EXPECT_EQ(r->status, 401) << k.ruta;
      EXPECT_TRUE(cuerpo_json(r).contains("error"));
    }
  }
}

TEST_F(Catalogo, LoDesconocidoEs404YLoAjeno403) {
  // Unknown product, release, package, image and API path all give 404; the ticket refusal also
  // carries a JSON error.
  EXPECT_EQ(c.Get("/productos/nada/lanzamientos", auth)->status, 404);
  auto r = c.Post("/lanzamientos/eco-9.9.9-linux/descarga", auth, "{}", "application/json");
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(cuerpo_json(r).contains("error"));
  EXPECT_EQ(c.Get("/paquetes/eco-9.9.9-linux.zip")->status, 404);
  EXPECT_EQ(c.Get("/imagenes/nada.png")->status, 404);
  EXPECT_EQ(c.Get("/api/que-no-existe")->status, 404);
  // Sam has no licence for Eco: its releases are public, its package ticket is not.
  auto sam = portador(sesion(c, "sam@vantrel.test")["acceso"]);
  // The release list only needs a valid bearer.
  EXPECT_EQ(c.Get("/productos/eco/lanzamientos", sam)->status, 200);
  EXPECT_EQ(c.Post("/lanzamientos/eco-1.3.0-linux/descarga", sam, "{}", "application/json")->status,
            403);
}

TEST_F(Catalogo, ElConsentimientoValeHastaQueCambianLasCondiciones) {
  // Re-reads /me on every call, so each check sees the current consent state.
  auto licencia = [&] { return cuerpo_json(c.Get("/me", auth))["consentimientos"]["licencia"]; };
  EXPECT_EQ(licencia(), false);
  // An unsupported language and a missing one are both refused, and neither records consent.
  EXPECT_EQ(post_json(c, "/me/licencia", {{"idioma", "fr"}}, auth)->status, 400);
  EXPECT_EQ(c.Post("/me/licencia", auth, "{}", "application/json")->status, 400);
  EXPECT_EQ(licencia(), false);

  ASSERT_EQ(post_json(c, "/me/licencia", {{"idioma", "en"}}, auth)->status, 200);
  EXPECT_EQ(licencia(), true);
  // Per account: Sam has accepted nothing.
  auto sam = portador(sesion(c, "sam@vantrel.test")["acceso"]);
  EXPECT_EQ(cuerpo_json(c.Get("/me", sam))["consentimientos"]["licencia"], false);

  // Publishing a new terms version through the control interface voids the earlier consent, and
  // the terms page shows the new version.
  ASSERT_EQ(post_json(c, "/control/terminos", {{"version", "2027-01-01"}})->status, 200);
  EXPECT_EQ(licencia(), false);
  EXPECT_NE(c.Get("/terms/")->body.find("2027-01-01"), std::string::npos);
  ASSERT_EQ(post_json(c, "/me/licencia", {{"idioma", "es"}}, auth)->status, 200);
  EXPECT_EQ(licencia(), true);

  // After a reset, a new session is taken before reading /me, and the consent given above is gone.
  ASSERT_EQ(c.Post("/control/reiniciar")->status, 200);
  auto de_nuevo = portador(sesion(c)["acceso"]);
  EXPECT_EQ(cuerpo_json(c.Get("/me", de_nuevo))["consentimientos"]["licencia"], false);
}

TEST_F(Catalogo, LasPaginasDelSitioResponden) {
  // Every page is served in English at the root and in Spanish under /es; this loop's `s` hides
  // the fixture's `s`.
  for (std::string s : {"/", "/manual/", "/account/", "/support/", "/terms/", "/download/"}) {
    for (std::string pre : {"", "/es"}) {
      std::string ruta = pre + s;
      auto r = c.Get(ruta.c_str());
      ASSERT_EQ(r->status, 200) << ruta;
      EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
      EXPECT_NE(r->body.find(pre == "/es" ? "lang=\"es\"" : "lang=\"en\""), std::string::npos)
          << ruta;
    }
  }
  // A page path without its trailing slash is permanently redirected to the form with it.
  auto sin_barra = c.Get("/es/manual");
  EXPECT_EQ(sin_barra->status, 301);
  EXPECT_EQ(sin_barra->get_header_value("Location"), "/es/manual/");
}

TEST(CatalogoPropio, OtroCatalogoSeLeeDeDatos) {
  CarpetaTemporal d;
  // The catalogue file is written and closed before the service starts, because the temporary
  // stream is destroyed at the end of this statement.
  std::ofstream(d.ruta() / "catalogo.json") << R"({
    "terminos": {"version": "v1"},
    "productos": [{"id": "zumbido", "nombre": "Zumbido",
                   "lanzamientos": [{"version": "3.0.0", "plataforma": "linux"}]}],
    "cuentas": [{"correo": "ana@vantrel.test", "idioma": "es", "productos": ["zumbido"]}]})";
  Servicios s({"--datos", d.ruta().string()});
  auto c = s.cliente();
  auto auth = portador(sesion(c, "ana@vantrel.test")["acceso"]);
  auto me = cuerpo_json(c.Get("/me", auth));
  EXPECT_EQ(me["licencias"][0]["producto_id"], "zumbido");
  auto l = cuerpo_json(c.Get("/productos/zumbido/lanzamientos", auth));
  EXPECT_EQ(l["lanzamientos"][0]["id"], "zumbido-3.0.0-linux");
  // Only the accounts in the supplied catalogue exist, so the default account is refused.
  EXPECT_EQ(post_json(c, "/control/sesion", {{"cuenta", "lucia@vantrel.test"}})->status, 400);
}

TEST(CatalogoPropio, UnCatalogoRotoImpideArrancarConUnMensajeClaro) {
  CarpetaTemporal d;
  std::ofstream(d.ruta() / "catalogo.json") << R"({"terminos": {"version": "v1"},
    "productos": [], "cuentas": [{"correo": "a@b", "idioma": "es", "productos": ["nada"]}]})";
  // Started through the shell rather than as `Servicios`, so the exit code and all output can be
  // checked even though start-up fails.
  std::string orden = std::string(VANTREL_SERVICIOS_BIN) + " --puerto 0 --datos '" +
                      d.ruta().string() + "' >" + (d.ruta() / "salida").string() + " 2>&1";
  int rc = std::system(orden.c_str());
  // It must exit with code 1, name the unknown product, and never print the listening line.
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << rc;
  std::ifstream f(d.ruta() / "salida");
  std::string texto((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(texto.find("unknown product nada"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("escuchando"), std::string::npos);
}

}  // namespace
}  // namespace prueba
