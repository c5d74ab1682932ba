// The setter and getter every part of the store is written against.
import type { AppStore } from "./appStore";

export type StoreSet = (partial: Partial<AppStore> | ((state: AppStore) => Partial<AppStore>)) => void;
export type StoreGet = () => AppStore;
