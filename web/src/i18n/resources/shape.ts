// Every translation mirrors the English tree: same groups, same keys, texts only. A counted
// text may add the plural forms its language has beyond English's two (French, Spanish and
// Italian have "many" for whole millions: "1000000 de secondes").
export type Shape<T> = { readonly [K in keyof T]: T[K] extends string ? string : Shape<T[K]> } & PluralExtras

type PluralExtras = { readonly [key: `${string}_${'zero' | 'two' | 'few' | 'many'}`]: string }
