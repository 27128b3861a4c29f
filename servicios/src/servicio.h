// The maker's web site and JSON API on one loopback HTTP server, with the control interface
// that tests and the demo use to steer it.
#pragma once
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalogo.h"

namespace servicios {

struct Opciones {
  int puerto = 8787;
  std::string datos;
  long caducidad_acceso = 3600;  // seconds
  std::string clave_secreta;
  std::string marca_instalador = "/tmp/vantrel-instalador-ejecutado.txt";
};

class Servicio {
 public:
  Servicio(Catalogo catalogo, Opciones opciones);
  // Binds 127.0.0.1, prints the "escuchando en" line and serves until parar(). Answers false
  // when the port cannot be bound.
  bool servir();
  void parar();

 private:
  using Reloj = std::chrono::steady_clock;
  using Json = nlohmann::ordered_json;

  struct Acceso {
    std::string cuenta;
    Reloj::time_point caduca;
  };
  struct Renovacion {
    std::string cuenta;
    std::string acceso;  // the access token issued with it, revoked when it rotates
  };
  struct Autorizacion {
    std::string cuenta;
    std::string codigo;
    bool terminada = false;  // tokens already handed out for this challenge
    // The poll hands the tokens out only from here on: an approval made in the browser leaves
    // the browser's own return to the hub time to arrive first, so the user sees the hub's
    // "you can go back" page instead of a closed port.
    Reloj::time_point sondeable_desde{};
  };
  struct Codigo {
    std::string reto;
    std::string cuenta;
    bool usado = false;
    Reloj::time_point caduca;
  };
  struct Oferta {
    std::string version;
    std::optional<std::string> notas;
    std::string pub_date;
    std::string instalador;
    std::string firma;
  };
  struct Fallo {
    std::string ruta;
    int veces = 0;
    int estado = 0;
    long espera_ms = 0;
    bool cortar = false;
    bool soltar = false;
  };

  using Manejador = std::function<void(const httplib::Request&, httplib::Response&)>;
  void ruta(const std::string& metodo, const std::string& patron, Manejador m);
  void atender(const httplib::Request& req, httplib::Response& res, const Manejador& m);
  void registrar_rutas();
  void reiniciar_estado();  // caller holds m_

  // API pieces; those that touch the state take m_ themselves.
  Json emitir_par(const std::string& cuenta);                                 // caller holds m_
  std::string autorizar(const std::string& reto, const std::string& cuenta,
                        Reloj::duration gracia = Reloj::duration::zero());  // caller holds m_
  std::optional<std::string> cuenta_del_portador(const httplib::Request& req,
                                                 httplib::Response& res);
  Json cuenta_json(const Cuenta& c);
  Json feed_json(const Oferta& o) const;
  std::string url_instalador(const std::string& version) const;

  void pagina_cuenta(const httplib::Request& req, httplib::Response& res, bool es);
  void autorizar_desde_pagina(const httplib::Request& req, httplib::Response& res);
  void sondear(const httplib::Request& req, httplib::Response& res);
  void canjear(const httplib::Request& req, httplib::Response& res);
  void renovar(const httplib::Request& req, httplib::Response& res);
  void ofrecer_actualizacion(const httplib::Request& req, httplib::Response& res);
  void anotar_fallo(const httplib::Request& req, httplib::Response& res);

  const Catalogo catalogo_;
  const Opciones opciones_;
  std::string base_;  // "http://127.0.0.1:PORT"
  httplib::Server servidor_;

  std::mutex m_;
  std::map<std::string, Acceso> accesos_;
  std::map<std::string, Renovacion> renovaciones_;
  std::map<std::string, Autorizacion> autorizaciones_;  // by challenge
  std::map<std::string, Codigo> codigos_;
  std::map<std::string, std::string> consentimientos_;  // account -> terms version accepted
  std::string version_terminos_;
  std::optional<Oferta> oferta_;
  std::vector<Fallo> fallos_;
  Json registro_ = Json::array();

  std::mutex imagenes_m_;  // artwork is drawn on first request, then kept
  std::map<std::string, std::string> imagenes_;

  std::mutex salida_;  // one whole line at a time on stdout
};

}  // namespace servicios
