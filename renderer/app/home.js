// The home screen's controller. Its markup lives in index.html.
export {};
