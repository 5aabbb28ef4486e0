// The shipped pack catalogue as the core lists it on a fresh machine, and a pack for small fixtures.
import catalogue from "../../../config/packs.json";
import type { Pack } from "../lib/contract";

const live = {
  url: "",
  files: [],
  repo: "",
  engine: null,
  experimental: false,
  group: "",
  langs: [],
  license: "",
  installed: false,
  downloading: false,
  fits_tier: true,
};

export const shippedPacks = (): Pack[] =>
  (catalogue.packs as unknown as Partial<Pack>[]).map((p) => ({ ...live, ...p }) as Pack);

export const fixturePack = (over: Partial<Pack>): Pack =>
  ({
    ...live,
    id: "p",
    kind: "model",
    label: "P",
    description: "",
    capabilities: [],
    tier_min: "A",
    size_mb: 10,
    url: "https://example.invalid/p.tar",
    license: "MIT",
    ...over,
  }) as Pack;
