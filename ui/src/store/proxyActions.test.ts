import { beforeEach, describe, expect, it } from "vitest";
import { deferred, flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { flow, proxyStatus } from "../proxy/testFlows";
import { resetAppStore, useAppStore } from "./appStore";

const store = () => useAppStore.getState();

describe("ProxyStoreActions", () => {
  beforeEach(() => resetAppStore());

  it("starts and stops through the core and merges the answered status", async () => {
    const fake = installFakeKorvane({
      proxy_start: { ok: proxyStatus({ running: true }) },
      proxy_stop: { ok: proxyStatus({ running: false }) },
    });
    await store().startProxy();
    expect(store().proxyStatus?.running).toBe(true);
    await store().stopProxy();
    expect(store().proxyStatus?.running).toBe(false);
    expect(fake.commands()).toEqual(["proxy_start", "proxy_stop"]);
  });

  it("passes a start failure to the caller", async () => {
    installFakeKorvane({ proxy_start: { err: "port 7777 is in use" } });
    await expect(store().startProxy()).rejects.toBe("port 7777 is in use");
  });

  it("keeps the answer of the latest configuration request", async () => {
    const first = deferred();
    const second = deferred();
    const pending = [first, second];
    const fake = installFakeKorvane({ proxy_set_config: () => pending.shift()!.promise });
    const config = proxyStatus().config;
    const a = store().setProxyConfig({ ...config, port: 1111 });
    const b = store().setProxyConfig({ ...config, port: 2222 });
    second.resolve(proxyStatus({ port: 2222 }));
    await b;
    first.resolve(proxyStatus({ port: 1111 }));
    await a;
    expect(store().proxyStatus?.port).toBe(2222);
    expect(fake.calls[1].args).toEqual({ config: { ...config, port: 2222 } });
  });

  it("shares one reveal request among callers and answers the known token after", async () => {
    const reveal = deferred<string>();
    const fake = installFakeKorvane({ proxy_token_reveal: () => reveal.promise });
    const answers = Promise.all([store().revealProxyToken(), store().revealProxyToken(), store().revealProxyToken()]);
    reveal.resolve("mcp_kv_secretabcd");
    expect(await answers).toEqual(["mcp_kv_secretabcd", "mcp_kv_secretabcd", "mcp_kv_secretabcd"]);
    expect(await store().revealProxyToken()).toBe("mcp_kv_secretabcd");
    expect(fake.commands()).toEqual(["proxy_token_reveal"]);
  });

  it("forgets a failed reveal so the next one asks again", async () => {
    const fake = installFakeKorvane({ proxy_token_reveal: { err: "locked" } });
    await expect(store().revealProxyToken()).rejects.toBe("locked");
    fake.answers.proxy_token_reveal = { ok: "mcp_kv_xyz" };
    expect(await store().revealProxyToken()).toBe("mcp_kv_xyz");
  });

  it("regenerates, keeps the new token and reloads the status", async () => {
    const fake = installFakeKorvane({
      proxy_token_regenerate: { ok: "mcp_kv_newtokenwxyz" },
      proxy_status: { ok: proxyStatus({ tokenMasked: "mcp_kv_…wxyz" }) },
    });
    useAppStore.setState({ proxyStatus: proxyStatus() });
    expect(await store().regenerateToken()).toBe("mcp_kv_newtokenwxyz");
    await flushPromises();
    expect(fake.commands()).toEqual(["proxy_token_regenerate", "proxy_status"]);
    expect(store().proxyFullToken).toBe("mcp_kv_newtokenwxyz");
  });
});

describe("ProxyFlowActions", () => {
  beforeEach(() => resetAppStore());

  it("changing the scope clears the selection", () => {
    useAppStore.setState({ selectedFlowId: 3 });
    store().selectProxyScope("s1");
    expect(store().proxyScope).toBe("s1");
    expect(store().selectedFlowId).toBeNull();
  });

  it("clear marks take the highest id and drop a selection they hide", () => {
    useAppStore.setState({ flows: [flow(1), flow(2, { serverId: "s2" }), flow(5)], selectedFlowId: 2 });
    store().clearServerFlow("s1");
    expect(store().flowClearedServerId).toEqual({ s1: 5 });
    expect(store().selectedFlowId).toBe(2);
    store().clearAllFlow();
    expect(store().flowClearedAllId).toBe(5);
    expect(store().selectedFlowId).toBeNull();
    expect(store().flows).toHaveLength(3);
  });

  it("clearFlows empties the log, and restores the list before newer flows when the core fails", async () => {
    const answer = deferred();
    const fake = installFakeKorvane({ proxy_clear_flows: () => answer.promise });
    useAppStore.setState({ flows: [flow(1), flow(2)], selectedFlowId: 2 });
    const clearing = store().clearFlows();
    expect(store().flows).toEqual([]);
    store().appendFlow(flow(3));
    answer.reject("disk full");
    await clearing;
    expect(store().flows.map((f) => f.id)).toEqual([1, 2, 3]);
    expect(store().selectedFlowId).toBe(2);
    expect(fake.commands()).toEqual(["proxy_clear_flows"]);
  });
});
