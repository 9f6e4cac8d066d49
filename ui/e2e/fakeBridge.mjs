// A stand-in for the loopback bridge with the same wire contract (see
// src/shell/transport.ts): serves ui/dist, answers POST /invoke/<name> from a
// table, streams events as server-sent events, and keeps a command log.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".ttf": "font/ttf",
  ".png": "image/png",
};

export async function startFakeBridge({ distDir, token = "test-token", answers = {} }) {
  const log = [];
  const clients = new Set();

  const serveAsset = async (res, path) => {
    let rel = decodeURIComponent(path.replace(/\/$/, "")) || "/index.html";
    rel = normalize(rel).replace(/^(\.\.[/\\])+/, "");
    for (const candidate of [rel, `${rel}.html`, `${rel}/index.html`, "/index.html"]) {
      try {
        const body = await readFile(join(distDir, candidate));
        res.writeHead(200, { "content-type": types[extname(candidate)] ?? "application/octet-stream" });
        res.end(body);
        return;
      } catch {
        // try the next candidate
      }
    }
    res.writeHead(404).end();
  };

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const authorised = url.searchParams.get("token") === token;
    if (req.method === "POST" && url.pathname.startsWith("/invoke/")) {
      if (!authorised) return res.writeHead(403).end('{"error":"bad token"}');
      const name = decodeURIComponent(url.pathname.slice("/invoke/".length));
      let body = "";
      for await (const chunk of req) body += chunk;
      const args = body ? JSON.parse(body) : {};
      log.push({ name, args });
      const answer = name in answers ? answers[name] : null;
      const result = typeof answer === "function" ? await answer(args) : answer;
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(result instanceof Error ? { error: result.message } : { ok: result ?? null }));
      return;
    }
    if (req.method === "GET" && url.pathname === "/events") {
      if (!authorised) return res.writeHead(403).end();
      res.writeHead(200, {
        "content-type": "text/event-stream",
        "cache-control": "no-cache",
        connection: "keep-alive",
      });
      res.write(": connected\n\n");
      clients.add(res);
      req.on("close", () => clients.delete(res));
      return;
    }
    if (req.method === "GET") return serveAsset(res, url.pathname);
    res.writeHead(405).end();
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    token,
    log,
    clientCount: () => clients.size,
    emit(name, payload) {
      const data = JSON.stringify(payload ?? null);
      for (const res of clients) res.write(`event: ${name}\ndata: ${data}\n\n`);
    },
    close() {
      for (const res of clients) res.end();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
