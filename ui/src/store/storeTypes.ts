// The setter and getter a part of the store is written against. Each part names the slice of the
// store it reads and writes, so that the parts depend on each other's types and not on the whole.
export type StoreSet<S> = (partial: Partial<S> | ((state: S) => Partial<S>)) => void;
export type StoreGet<S> = () => S;
