// Every translation mirrors the English tree: same groups, same keys, texts only.
export type Shape<T> = { readonly [K in keyof T]: T[K] extends string ? string : Shape<T[K]> }
