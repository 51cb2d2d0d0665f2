declare const __SOURCE_URL__: string;
declare const __BEPINEX_URL__: string;
