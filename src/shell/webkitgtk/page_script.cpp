/*
 * Builds the bridge script as one self-running function: the two keys are set as constants ahead
 * of a fixed body. In that body, each Channel registers itself in a shared map under a rising id
 * and hands messages on in index order, holding any that arrive early and dropping repeats; it
 * leaves the map once its end index is reached. deliver parses a batch and routes each entry to
 * its channel, skipping unknown ids. invoke turns a command and its arguments into JSON, with
 * binary arguments base64-encoded in chunks of 0x8000 bytes. It posts that JSON through the ipc
 * message handler behind the frame key and turns the reply into a value or a thrown error. The
 * transport and the invoke/Channel pair are frozen and defined unwritable on window, while
 * __shellChannels stays replaceable.
 */
#include "shell/webkitgtk/page_script.h"

#include <nlohmann/json.hpp>

namespace larkspire::shell {

namespace {

// Kept free of eval and of anything the content security policy forbids. Channel messages carry a
// running index; early ones wait for their predecessors. A handler that throws does not stop the
// delivery: its error is reported after it returned.
constexpr std::string_view script_body = R"JS(
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const channels = new Map();
  let nextChannelId = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      this._next = 0;
      this._held = new Map();
      this._end = null;
      channels.set(this.id, this);
    }
    toJSON() { return { __channel: this.id }; }
    _hand(message) {
      try { this.onmessage(message); } catch (error) { setTimeout(() => { throw error; }, 0); }
    }
    _receive(index, message) {
      if (index === this._next && this._held.size === 0) {
        this._next += 1;
        this._hand(message);
        return;
      }
      if (index < this._next || this._held.has(index)) return;
      this._held.set(index, message);
      while (this._held.has(this._next)) {
        const next = this._held.get(this._next);
        this._held.delete(this._next);
        this._next += 1;
        this._hand(next);
      }
      this._settle();
    }
    _close(nextIndex) { this._end = nextIndex; this._settle(); }
    _settle() { if (this._end !== null && this._next >= this._end) channels.delete(this.id); }
  }

  function encodeRaw(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  // The transport the interface's shell module uses: the key and the raw message post. The
  // promise settles with the reply object {ok, value} or {ok, error}. Every post starts with the
  // frame key, which only this closure holds: another frame reaches the handler too, but cannot
  // read it.
  const transport = Object.freeze({
    key: LAUNCH_KEY,
    postMessage: (message) =>
      ipc ? ipc.postMessage(FRAME_KEY + String(message)) : Promise.reject("the command bridge is not available"),
  });

  async function invoke(cmd, args) {
    const call = { cmd: String(cmd), args: args === undefined ? {} : args, key: LAUNCH_KEY };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      call.args = encodeRaw(view);
      call.raw = true;
    }
    let reply = await transport.postMessage(JSON.stringify(call));
    if (typeof reply === "string") reply = JSON.parse(reply);
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    if (reply && reply.ok === false) throw reply.error;
    throw "the command " + call.cmd + " ended without an answer";
  }

  // The batch is the JSON text of entries [id, firstIndex, [message, ...]] and [id, "end", next].
  function deliver(batch) {
    for (const entry of JSON.parse(batch)) {
      const channel = channels.get(entry[0]);
      if (!channel) continue;
      if (entry[1] === "end") {
        channel._close(entry[2]);
      } else {
        const messages = entry[2];
        for (let i = 0; i < messages.length; i += 1) channel._receive(entry[1] + i, messages[i]);
        channel._settle();
      }
    }
  }

  Object.defineProperty(window, "__LARKSPIRE_SHELL__", { value: transport, configurable: false, writable: false });
  Object.defineProperty(window, "__shell", { value: Object.freeze({ invoke, Channel }), configurable: false, writable: false });
  // The interface's shell module installs its own delivery here; until then our channels get it.
  window.__shellChannels = deliver;
)JS";

}  // namespace

// Each key becomes a quoted JSON string literal through nlohmann::json(...).dump(), which
// JavaScript reads as the same string, so a quote or backslash in a key stays inside the literal:
// a key of ab"c is written as "ab\"c".
std::string bridge_page_script(std::string_view launch_key, std::string_view frame_key) {
    // The constants come before the body because the body reads both while it runs, when it builds
    // the transport; declared after it, the const bindings would not yet exist and the script
    // would throw. The closing })(); runs the function at once, and "use strict" covers all of it.
    return "(() => {\n  \"use strict\";\n  const LAUNCH_KEY = " + nlohmann::json(launch_key).dump() +
           ";\n  const FRAME_KEY = " + nlohmann::json(frame_key).dump() + ";" + std::string(script_body) + "})();\n";
}

}  // namespace larkspire::shell
